# Installs the package into a fresh root with the host, prints a file as a RAW job to the
# printer's file port and checks the job file; then shows that the failures the host reports
# come back as a non-zero exit with a message.
set(root ${WORK}/root)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(host expect_ok)
  execute_process(COMMAND ${HOST} --root ${root} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "zrkvhost ${ARGN}: ${rc}\n${out}${err}")
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "zrkvhost ${ARGN} failed")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "zrkvhost ${ARGN} should have failed")
  endif()
  set(host_out "${out}${err}" PARENT_SCOPE)
endfunction()

host(TRUE install --modules ${MODULES} --data ${DATA})
host(TRUE install --modules ${MODULES} --data ${DATA})  # again: the same printer, updated

# Any binary file will do as a RAW job; the host program itself has every byte value.
set(payload ${HOST})
host(TRUE print-raw ${payload})
file(READ ${payload} want HEX)
file(READ ${root}/C/Output/printer.prn got HEX)
string(LENGTH "${want}" want_n)
string(LENGTH "${got}" got_n)
if(got_n LESS want_n)
  message(FATAL_ERROR "the job file holds ${got_n} hex digits, the payload ${want_n}")
endif()
# A language monitor may put its status header in front; the payload is the rest, byte for byte.
math(EXPR at "${got_n} - ${want_n}")
string(SUBSTRING "${got}" ${at} -1 tail)
if(NOT tail STREQUAL want)
  message(FATAL_ERROR "the job file does not end with the payload")
endif()

host(TRUE status)
if(NOT host_out MATCHES "Zordata NV C3520")
  message(FATAL_ERROR "status does not name the printer")
endif()
host(TRUE jobs)

# Errors: an unknown model, a missing file, a port that refuses the connection.
host(FALSE install --model "No Such Model" --modules ${MODULES} --data ${DATA})
host(FALSE print-raw ${WORK}/missing.bin)
host(TRUE install --printer "Refusing" --port 127.0.0.1:1 --modules ${MODULES} --data ${DATA})
host(FALSE print-raw ${payload} --printer "Refusing" --timeout 30)
if(NOT host_out MATCHES "could not be sent")
  message(FATAL_ERROR "a refused connection is not reported")
endif()
host(FALSE print-raw ${payload} --printer "Nobody")

# A printer device context through the graphics DLL: A4-or-Letter pages at 600 dpi.
host(TRUE caps)
if(NOT host_out MATCHES "dots at 600 x 600 dpi")
  message(FATAL_ERROR "caps does not report the device: ${host_out}")
endif()
host(FALSE caps --printer "Nobody")
