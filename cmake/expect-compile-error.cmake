# cmake -DCOMPILER=... -DSOURCE=... -DINCLUDE=... -DDEFINE=... -DSTAMP=... -P expect-compile-error.cmake
#
# Compiles SOURCE twice: with -D${DEFINE} it must compile, without it the compiler must refuse it
# for a discarded [[nodiscard]] value. Touches STAMP when both hold; fails the build otherwise.
set(flags -std=c++20 -fsyntax-only -Werror=unused-result "-I${INCLUDE}")

execute_process(COMMAND "${COMPILER}" ${flags} "-D${DEFINE}" "${SOURCE}"
  RESULT_VARIABLE kept_status OUTPUT_VARIABLE kept_out ERROR_VARIABLE kept_out)
if(NOT kept_status EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile even where it reads its results:\n${kept_out}")
endif()

execute_process(COMMAND "${COMPILER}" ${flags} "${SOURCE}"
  RESULT_VARIABLE dropped_status OUTPUT_VARIABLE dropped_out ERROR_VARIABLE dropped_out)
if(dropped_status EQUAL 0)
  message(FATAL_ERROR "A dropped Result compiles: ${SOURCE} should have been refused")
endif()
if(NOT dropped_out MATCHES "nodiscard|unused-result")
  message(FATAL_ERROR "${SOURCE} was refused, but not for its dropped Result:\n${dropped_out}")
endif()

file(TOUCH "${STAMP}")
