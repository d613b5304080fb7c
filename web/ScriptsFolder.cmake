# Run as a script (cmake -DFROM=game -DTO=bin/scripts -P ScriptsFolder.cmake):
# the page's copy of a game folder, served beside the page, and its list
# TO/files.json ({"files": ["luaEnter/main.lua", ...]}), which the page
# reads to fetch each file into its /game folder. The copy is made anew,
# so a file removed from the folder leaves the page too.
file(REMOVE_RECURSE ${TO})
file(MAKE_DIRECTORY ${TO})
file(GLOB_RECURSE files RELATIVE ${FROM} LIST_DIRECTORIES false ${FROM}/*)
list(SORT files)
set(list "")
foreach(f ${files})
  get_filename_component(dir ${TO}/${f} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${FROM}/${f} ${TO}/${f})
  string(REPLACE "\\" "\\\\" quoted "${f}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  if(list)
    string(APPEND list ",\n  ")
  endif()
  string(APPEND list "\"${quoted}\"")
endforeach()
file(WRITE ${TO}/files.json "{\"files\": [\n  ${list}\n]}\n")
