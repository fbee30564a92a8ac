library(testthat)
library(Quillmar)

# .Fortran then copies each vector with guard cells and reports a write past
# the end of the count vector.
options(CBoundsCheck = TRUE)

test_check("Quillmar")
