# Sanitizer builds: -DQUILLON_SANITIZE=address (AddressSanitizer with
# LeakSanitizer and UndefinedBehaviorSanitizer) or -DQUILLON_SANITIZE=thread
# (ThreadSanitizer). Every target is compiled and linked with the flags;
# ctest hands each test the matching *SAN_OPTIONS, with suppressions for
# third-party libraries from tests/sanitizers/.
set(QUILLON_SANITIZE "" CACHE STRING "Sanitizer build: address (ASan+UBSan), thread (TSan) or empty")
set_property(CACHE QUILLON_SANITIZE PROPERTY STRINGS "" address thread)

set(QUILLON_SANITIZER_DIR ${PROJECT_SOURCE_DIR}/tests/sanitizers)
set(QUILLON_SANITIZER_ENV "")
set(QUILLON_SANITIZER_SLOWDOWN 1)  # test time limits are multiplied by this

if(QUILLON_SANITIZE STREQUAL "")
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  message(FATAL_ERROR "QUILLON_SANITIZE needs GCC or Clang")
endif()
if(CMAKE_VERSION VERSION_LESS 3.22)
  message(FATAL_ERROR "QUILLON_SANITIZE needs CMake 3.22 or newer (ENVIRONMENT_MODIFICATION)")
endif()

if(QUILLON_SANITIZE STREQUAL "address")
  # Undefined behaviour is fatal, as a memory error is.
  set(_quillon_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  set(QUILLON_SANITIZER_SLOWDOWN 3)
  set(QUILLON_SANITIZER_ENV
    "ASAN_OPTIONS=set:detect_leaks=1:fast_unwind_on_malloc=0:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:abort_on_error=0:halt_on_error=1"
    "LSAN_OPTIONS=set:suppressions=${QUILLON_SANITIZER_DIR}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=set:print_stacktrace=1:halt_on_error=1:suppressions=${QUILLON_SANITIZER_DIR}/ubsan.supp")
elseif(QUILLON_SANITIZE STREQUAL "thread")
  set(_quillon_sanitize_flags -fsanitize=thread)
  set(QUILLON_SANITIZER_SLOWDOWN 5)
  # A process with a report exits with status 66 when it ends.
  set(QUILLON_SANITIZER_ENV
    "TSAN_OPTIONS=set:suppressions=${QUILLON_SANITIZER_DIR}/tsan.supp:print_suppressions=0:second_deadlock_stack=1:history_size=4:halt_on_error=0:exitcode=66")
else()
  message(FATAL_ERROR "QUILLON_SANITIZE must be address, thread or empty, not '${QUILLON_SANITIZE}'")
endif()

message(STATUS "Sanitizer build: ${QUILLON_SANITIZE} (${_quillon_sanitize_flags})")
add_compile_options(${_quillon_sanitize_flags} -fno-omit-frame-pointer)
add_link_options(${_quillon_sanitize_flags})
