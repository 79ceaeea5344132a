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

# Arguments are checked before the root is made: a bad one names the part that is wrong and
# leaves no root behind.
foreach(bad "--port;127.0.0.1:99999;port number" "--port;USB001;give host:port" "--printer;a,b;printer name"
            "--control;9101;--control needs" "--address;host:0;port number" "--model;No Such Model;unknown model")
  list(GET bad 0 option)
  list(GET bad 1 value)
  list(GET bad 2 words)
  host(FALSE install ${option} ${value} --modules ${MODULES} --data ${DATA})
  if(NOT host_out MATCHES "${words}")
    message(FATAL_ERROR "install ${option} ${value} does not say what is wrong: ${host_out}")
  endif()
  if(EXISTS ${root})
    message(FATAL_ERROR "install ${option} ${value} made the root although it failed")
  endif()
endforeach()

host(TRUE install --modules ${MODULES} --data ${DATA})
host(TRUE install --modules ${MODULES} --data ${DATA})  # again: the same printer, updated

# A plain argument a command does not take is refused with the usage lines, never ignored.
host(FALSE print extra-arg)
if(NOT host_out MATCHES "unexpected argument \"extra-arg\".*usage:")
  message(FATAL_ERROR "print ignores a stray argument: ${host_out}")
endif()
host(FALSE jobs extra-arg)
host(FALSE print-raw ${HOST} ${HOST})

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

# Errors: an unknown model, a missing file; a port that refuses the connection (a printer
# switched off) holds the job, which says so, until the printer answers.
host(FALSE install --model "No Such Model" --modules ${MODULES} --data ${DATA})
host(FALSE print-raw ${WORK}/missing.bin)
host(TRUE install --printer "Refusing" --port 127.0.0.1:1 --modules ${MODULES} --data ${DATA})
host(FALSE print-raw ${payload} --printer "Refusing" --timeout 8)
if(NOT host_out MATCHES "the printer cannot be reached" OR NOT host_out MATCHES "still not printed")
  message(FATAL_ERROR "a refused connection is not reported")
endif()
host(FALSE print-raw ${payload} --printer "Nobody")

# A printer device context through the graphics DLL: A4-or-Letter pages at 600 dpi.
host(TRUE caps)
if(NOT host_out MATCHES "dots at 600 x 600 dpi")
  message(FATAL_ERROR "caps does not report the device: ${host_out}")
endif()
# Papers are listed by ID, name and size, and a name chooses the paper a document prints on.
if(NOT host_out MATCHES "9  A4 +210.0 x 297.0 mm")
  message(FATAL_ERROR "caps does not name the papers: ${host_out}")
endif()
host(FALSE caps --printer "Nobody")
host(TRUE print --pages 1 --content text --paper a4)
file(STRINGS ${root}/C/Output/printer.prn paper_line REGEX "^@PJL SET PAPER=")
if(NOT paper_line STREQUAL "@PJL SET PAPER=A4")
  message(FATAL_ERROR "--paper a4 printed ${paper_line}")
endif()
host(FALSE print --pages 1 --paper "No Such Paper")
if(NOT host_out MATCHES "\"A4\"")
  message(FATAL_ERROR "an unknown paper does not list the printer's papers: ${host_out}")
endif()

