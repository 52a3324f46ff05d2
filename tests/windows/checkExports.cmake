# Reads the export table of krjexfu.dll with objdump and checks it: exactly the names of the
# exported interface, the three upstream names at the address of their controller entry point,
# the version functions under the GCC and the Microsoft decorated names (the Microsoft
# compareVersion at the address of the GCC one, each Microsoft getter an entry point of its own),
# and the bridge-access library imported by ordinal only, with the nine ordinals it provides.
# Run with -DDLL=<krjexfu.dll> -DOBJDUMP=<objdump>.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
   message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${rc}")
endif()
string(REPLACE "\r" "" dump "${dump}")
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(expected
   KrPxiControllerFinder_Initialize
   KrPxiControllerFinder_Finalize
   KrPxiControllerFinder_GetControllerList
   KrPxiControllerFinder_GetControllerSlotPath
   KrPxiControllerFinder_GetControllerVendorName
   KrPxiControllerFinder_GetControllerModelName
   KrPxiControllerFinder_GetControllerType
   KrPxiControllerFinder_GetControllerIDSELMap
   KrPxiControllerFinder_GetControllerIniFile
   KrPxiControllerFinder_GetConnectionStats
   KrPxiUpstreamJexFinder_Initialize
   KrPxiUpstreamJexFinder_Finalize
   KrPxiUpstreamJexFinder_GetUpstreamJexList
   KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber
   KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath
   KrPxiUpstreamJexFinder_GetUpstreamJexVendorName
   KrPxiUpstreamJexFinder_GetUpstreamJexModelName
   # nKRJEX_3_0::getCurrentVersion(int&)
   _ZN10nKRJEX_3_017getCurrentVersionERi
   # nKRJEX_3_0::getOldestCompatibleVersion(int&)
   _ZN10nKRJEX_3_026getOldestCompatibleVersionERi
   # nKRJEX_3_0::compareVersion(tSSVersion const&, tSSVersion const&, int&, char const*)
   _ZN10nKRJEX_3_014compareVersionERK10tSSVersionS2_RiPKc
   # the same three as the Microsoft compiler decorates them
   ?getCurrentVersion@nKRJEX_3_0@@YA?AUtSSVersion@@AEAH@Z
   ?getOldestCompatibleVersion@nKRJEX_3_0@@YA?AUtSSVersion@@AEAH@Z
   ?compareVersion@nKRJEX_3_0@@YAXAEBUtSSVersion@@0AEAHPEBD@Z)
set(aliases
   KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath=KrPxiControllerFinder_GetControllerSlotPath
   KrPxiUpstreamJexFinder_GetUpstreamJexVendorName=KrPxiControllerFinder_GetControllerVendorName
   KrPxiUpstreamJexFinder_GetUpstreamJexModelName=KrPxiControllerFinder_GetControllerModelName
   ?compareVersion@nKRJEX_3_0@@YAXAEBUtSSVersion@@0AEAHPEBD@Z=_ZN10nKRJEX_3_014compareVersionERK10tSSVersionS2_RiPKc)
set(expectedOrdinals 1002 1003 1006 1009 1011 1014 1022 1023 1024)

# Sections of the dump: the export address table (index -> address), the name table
# (index -> name) and the import list of each DLL.
set(section "")
set(names "")
set(importedOrdinals "")
set(importedNames "")
foreach(line IN LISTS lines)
   if(line MATCHES "^Export Address Table -- ")
      set(section addresses)
      continue()
   elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(section names)
      continue()
   elseif(line MATCHES "DLL Name: (.*)$")
      string(TOLOWER "${CMAKE_MATCH_1}" dllName)
      if(dllName STREQUAL "krpxibaf.dll")
         set(section krpxibaf)
      else()
         set(section "")
      endif()
      continue()
   elseif(line STREQUAL "")
      if(NOT section STREQUAL "krpxibaf")
         set(section "")
      endif()
      continue()
   endif()
   if(section STREQUAL "addresses" AND line MATCHES "^\t\\[ *([0-9]+)\\] \\+base\\[ *[0-9]+\\] +([0-9a-fA-F]+) ")
      set(address_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
   elseif(section STREQUAL "names" AND line MATCHES "^\t\\[ *([0-9]+)\\] (.+)$")
      list(APPEND names "${CMAKE_MATCH_2}")
      set(index_${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
   elseif(section STREQUAL "krpxibaf")
      if(line MATCHES "^\t([0-9a-fA-F]+)\t +([0-9a-fA-F]+) +(.*)$")
         # "8000000000000400  000000400  <none>": an import by ordinal (0x400 = 1024)
         set(thunk "${CMAKE_MATCH_1}")
         set(hint "${CMAKE_MATCH_2}")
         set(member "${CMAKE_MATCH_3}")
         if(thunk MATCHES "^8000000000000")
            math(EXPR ordinal "0x${hint}" OUTPUT_FORMAT DECIMAL)
            list(APPEND importedOrdinals ${ordinal})
         else()
            list(APPEND importedNames "${member}")
         endif()
      elseif(line MATCHES "^ [0-9a-fA-F]+\t")
         set(section "")
      endif()
   endif()
endforeach()

set(failures "")
list(SORT names)
set(sortedExpected ${expected})
list(SORT sortedExpected)
if(NOT names STREQUAL sortedExpected)
   set(missing ${sortedExpected})
   list(REMOVE_ITEM missing ${names})
   set(extra ${names})
   list(REMOVE_ITEM extra ${sortedExpected})
   string(APPEND failures "exported names differ: missing [${missing}], unexpected [${extra}]\n")
endif()

foreach(pair IN LISTS aliases)
   string(REPLACE "=" ";" pair "${pair}")
   list(GET pair 0 alias)
   list(GET pair 1 target)
   if(NOT DEFINED index_${alias} OR NOT DEFINED index_${target})
      continue() # reported above
   endif()
   set(a "${address_${index_${alias}}}")
   set(t "${address_${index_${target}}}")
   if(a STREQUAL "" OR NOT a STREQUAL t)
      string(APPEND failures "${alias} is at '${a}', ${target} at '${t}': not one entry point\n")
   endif()
endforeach()

# No other two names share an address.
set(seen "")
foreach(name IN LISTS names)
   set(addr "${address_${index_${name}}}")
   if(addr STREQUAL "")
      string(APPEND failures "no address for ${name}\n")
   endif()
   list(APPEND seen ${addr})
endforeach()
list(REMOVE_DUPLICATES seen)
list(LENGTH seen distinct)
list(LENGTH expected total)
list(LENGTH aliases aliasCount)
math(EXPR wanted "${total} - ${aliasCount}")
if(NOT distinct EQUAL wanted)
   string(APPEND failures "${distinct} distinct entry points, expected ${wanted}\n")
endif()

list(SORT importedOrdinals COMPARE NATURAL)
if(NOT importedOrdinals STREQUAL expectedOrdinals)
   string(APPEND failures "krpxibaf.dll ordinals imported: [${importedOrdinals}], expected [${expectedOrdinals}]\n")
endif()
if(importedNames)
   string(APPEND failures "krpxibaf.dll imported by name: [${importedNames}]\n")
endif()

if(failures)
   message(FATAL_ERROR "export table of ${DLL}:\n${failures}")
endif()
list(LENGTH names count)
message(STATUS "export table of ${DLL}: ${count} names, ${aliasCount} aliases, krpxibaf ordinals ${importedOrdinals}")
