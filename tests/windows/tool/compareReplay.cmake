# The Linux half of the Wine round trip (scripts/test-windows): the machine that krjexfu.exe
# recorded under Wine, replayed by the Linux tool, must give the answers, the PCI tree and the
# explanation of the pass that krjexfu.exe gave on the machine itself.
#   cmake -DTOOL=<Linux krjexfu> -DROUNDTRIP=<folder with list.json and machine/> -P compareReplay.cmake
file(READ ${ROUNDTRIP}/list.json windowsAnswers)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=KRJEXFU_SYSTEM
                        ${TOOL} list --json --system ${ROUNDTRIP}/machine/system.json
                OUTPUT_VARIABLE replayAnswers ERROR_VARIABLE replayErrors
                RESULT_VARIABLE replayStatus)
if(NOT replayStatus EQUAL 0)
   message(FATAL_ERROR "the replay exits with ${replayStatus}:\n${replayErrors}${replayAnswers}")
endif()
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
if(NOT windowsAnswers STREQUAL replayAnswers)
   message(FATAL_ERROR "the replay answers differ from the machine's\n"
                       "--- krjexfu.exe under Wine:\n${windowsAnswers}\n"
                       "--- krjexfu list --system on Linux:\n${replayAnswers}")
endif()
# The PCI tree that krjexfu.exe walked on the machine, drawn again from the recording.
file(READ ${ROUNDTRIP}/pci-tree.txt windowsTree)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=KRJEXFU_SYSTEM
                        ${TOOL} pci --tree --system ${ROUNDTRIP}/machine/system.json
                OUTPUT_VARIABLE replayTree ERROR_VARIABLE treeErrors RESULT_VARIABLE treeStatus)
if(NOT treeStatus EQUAL 0)
   message(FATAL_ERROR "the replay's pci --tree exits with ${treeStatus}:\n${treeErrors}")
endif()
if(windowsTree STREQUAL "" OR NOT windowsTree STREQUAL replayTree)
   message(FATAL_ERROR "the replay's PCI tree differs from the machine's\n"
                       "--- krjexfu.exe pci --tree under Wine:\n${windowsTree}\n"
                       "--- krjexfu pci --tree --system on Linux:\n${replayTree}")
endif()
# The explanation of the pass, step by step, from the recording as on the machine.
file(READ ${ROUNDTRIP}/explain.json windowsExplain)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=KRJEXFU_SYSTEM
                        ${TOOL} explain --json --system ${ROUNDTRIP}/machine/system.json
                OUTPUT_VARIABLE replayExplain ERROR_VARIABLE explainErrors
                RESULT_VARIABLE explainStatus)
if(NOT explainStatus EQUAL 0)
   message(FATAL_ERROR "the replay's explain exits with ${explainStatus}:\n${explainErrors}")
endif()
# Only the replay names a system file; both go through the same JSON writer before the compare.
string(JSON replayExplain SET "${replayExplain}" system null)
string(JSON windowsExplain SET "${windowsExplain}" system null)
string(JSON explained LENGTH "${windowsExplain}" controllers descriptions)
if(explained EQUAL 0 OR NOT windowsExplain STREQUAL replayExplain)
   message(FATAL_ERROR "the replay's explanation differs from the machine's\n"
                       "--- krjexfu.exe explain --json under Wine:\n${windowsExplain}\n"
                       "--- krjexfu explain --json --system on Linux:\n${replayExplain}")
endif()
message(STATUS "Wine round trip: the recorded machine replays with the same ${controllers} "
               "controller(s) and ${boards} upstream board(s) and every answer")
