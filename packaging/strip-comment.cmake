# Run by CPack on the staged files before it builds the package: removes the
# compiler's .comment and .note sections from the programs, as Debian's
# dh_strip does (CPACK_STRIP_FILES keeps them). Each package is staged in a
# folder of its component.
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/*/usr/bin/*")
if(NOT programs)
    message(FATAL_ERROR "no program found under ${CPACK_TEMPORARY_DIRECTORY}/*/usr/bin")
endif()
foreach(program ${programs})
    execute_process(COMMAND "${CPACK_QUOREL_STRIP}" --remove-section=.comment --remove-section=.note "${program}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "strip failed on ${program}")
    endif()
endforeach()
