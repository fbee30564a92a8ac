# Puts `value` in the package's namespace as `name` until the calling test
# ends, as a developer adding a method, an engine or a statistic would put
# it in the package's own files. A new name needs the namespace unlocked
# for it (rlang::env_unlock(); testthat needs rlang), and locked again
# after.
local_namespace_value <- function(name, value, env = parent.frame()) {
  namespace <- asNamespace("Quillmar")
  had <- exists(name, envir = namespace, inherits = FALSE)
  if (had) {
    old <- get(name, envir = namespace)
    unlockBinding(name, namespace)
  } else {
    rlang::env_unlock(namespace)
  }
  assign(name, value, envir = namespace)
  withr::defer({
    if (had) {
      assign(name, old, envir = namespace)
      lockBinding(name, namespace)
    } else {
      rm(list = name, envir = namespace)
      lockEnvironment(namespace)
    }
  }, envir = env)
}
