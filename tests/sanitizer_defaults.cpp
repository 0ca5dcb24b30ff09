// Sanitizer defaults for every test program, so a plain ctest run behaves
// like the test script: leaks inside system libraries are suppressed.
extern "C" {
const char* __lsan_default_options() { return "suppressions=" VT_LSAN_SUPPRESSIONS ":print_suppressions=0"; }
const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
}
