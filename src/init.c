/*
 * Registers cconsensus_ with R as a five-argument .Fortran routine and turns off dynamic lookup of
 * unregistered symbols.
 */
#include <stddef.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "cconsensus.h"

static const R_FortranMethodDef fortran_methods[] = {
    {"cconsensus", (DL_FUNC) &cconsensus_, 5, NULL},
    {NULL, NULL, 0, NULL}
};

void attribute_visible R_init_Quillmar(DllInfo *dll)
{
    R_registerRoutines(dll, NULL, NULL, fortran_methods, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
