# Configures and builds the outside project in BINARY with the compiler
# COMPILER, then runs its program; fails on any step.
foreach(step configure build run)
  if(step STREQUAL "configure")
    set(command ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja -DCMAKE_BUILD_TYPE=Debug
                -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${COMPILER} -DVANTREL_DIR=${VANTREL})
  elseif(step STREQUAL "build")
    set(command ${CMAKE_COMMAND} --build ${BINARY} --target consumer)
  else()
    set(command ${BINARY}/consumer)
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "outside project: ${step} failed (${rc})")
  endif()
endforeach()
