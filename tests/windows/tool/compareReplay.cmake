# The Linux half of the Wine round trip (scripts/test-windows): the machine that krjexfu.exe
# recorded under Wine, replayed by the Linux tool, must give the answers, the PCI tree, the
# explanation of the pass and the picture that krjexfu.exe gave on the machine itself.
#   cmake -DTOOL=<Linux krjexfu> -DROUNDTRIP=<folder with list.json and machine/> -P compareReplay.cmake

# Runs the Linux tool's COMMAND... on the recording into `out`; a failing run ends the script.
function(replay out)
   execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=KRJEXFU_SYSTEM
                           ${TOOL} ${ARGN} --system ${ROUNDTRIP}/machine/system.json
                   OUTPUT_VARIABLE answer ERROR_VARIABLE errors RESULT_VARIABLE status)
   if(NOT status EQUAL 0)
      list(JOIN ARGN " " command)
      message(FATAL_ERROR "the replay's ${command} exits with ${status}:\n${errors}${answer}")
   endif()
   set(${out} "${answer}" PARENT_SCOPE)
endfunction()

# Ends the script when the machine's `windows` and the replay's `replayed` differ.
function(expectSame what command windows replayed)
   if(NOT windows STREQUAL replayed)
      message(FATAL_ERROR "the replay does not give the machine's ${what}\n"
                          "--- krjexfu.exe ${command} under Wine:\n${windows}\n"
                          "--- krjexfu ${command} --system on Linux:\n${replayed}")
   endif()
endfunction()

file(READ ${ROUNDTRIP}/list.json windowsAnswers)
replay(replayAnswers list --json)
# The one member that differs by nature: what the system is.
string(JSON windowsSystem GET "${windowsAnswers}" system)
string(JSON windowsAnswers REMOVE "${windowsAnswers}" system)
string(JSON replayAnswers REMOVE "${replayAnswers}" system)
if(NOT windowsSystem STREQUAL "the machine as it is")
   message(FATAL_ERROR "krjexfu.exe answered for \"${windowsSystem}\", not the machine as it is")
endif()
string(JSON controllers LENGTH "${windowsAnswers}" controllers devices)
string(JSON boards LENGTH "${windowsAnswers}" upstreamBoards devices)
if(controllers EQUAL 0 OR boards EQUAL 0)
   message(FATAL_ERROR "krjexfu.exe found ${controllers} controllers and ${boards} upstream "
                       "boards; the test machine has one of each:\n${windowsAnswers}")
endif()
expectSame(answers "list --json" "${windowsAnswers}" "${replayAnswers}")

# The PCI tree that krjexfu.exe walked on the machine, drawn again from the recording.
file(READ ${ROUNDTRIP}/pci-tree.txt windowsTree)
replay(replayTree pci --tree)
if(windowsTree STREQUAL "")
   message(FATAL_ERROR "krjexfu.exe pci --tree drew no tree")
endif()
expectSame("PCI tree" "pci --tree" "${windowsTree}" "${replayTree}")

# The explanation of the pass, step by step, from the recording as on the machine.
file(READ ${ROUNDTRIP}/explain.json windowsExplain)
replay(replayExplain explain --json)
# Only the replay names a system file; both go through the same JSON writer before the compare.
string(JSON replayExplain SET "${replayExplain}" system null)
string(JSON windowsExplain SET "${windowsExplain}" system null)
string(JSON explained LENGTH "${windowsExplain}" controllers descriptions)
if(explained EQUAL 0)
   message(FATAL_ERROR "krjexfu.exe explain --json explained no controller description")
endif()
expectSame(explanation "explain --json" "${windowsExplain}" "${replayExplain}")

# The picture of the machine, drawn again from the recording. The title names what was drawn:
# "the machine as it is" under Wine, the system file in the replay, which therefore loads it by
# its short relative name (so the title stays narrower than the legend and leaves the picture's
# size alone); only the title's words are set to the machine's before the byte-for-byte compare.
file(READ ${ROUNDTRIP}/draw.svg windowsPicture)
set(machineTitle "PCI hierarchy of the machine as it is")
string(FIND "${windowsPicture}" "<title>${machineTitle}</title>" titleAt)
if(titleAt EQUAL -1)
   message(FATAL_ERROR "krjexfu.exe draw did not draw the machine as it is:\n${windowsPicture}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=KRJEXFU_SYSTEM
                        ${TOOL} draw --system system.json
                WORKING_DIRECTORY ${ROUNDTRIP}/machine
                OUTPUT_VARIABLE replayPicture ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
   message(FATAL_ERROR "the replay's draw exits with ${status}:\n${errors}${replayPicture}")
endif()
string(REPLACE ">PCI hierarchy of system.json</" ">${machineTitle}</" replayPicture
               "${replayPicture}")
expectSame(picture draw "${windowsPicture}" "${replayPicture}")

message(STATUS "Wine round trip: the recorded machine replays with the same ${controllers} "
               "controller(s) and ${boards} upstream board(s), every answer and the same picture")
