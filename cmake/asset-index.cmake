# Generates the asset tree's tables from a list of its files.
#
#   cmake -DLIST=<file> -DOUT_DIR=<dir> -P asset-index.cmake
#
# LIST holds one "<path>\t<source>" line per file: the path inside the tree
# (relative to its root "assets", "/"-separated) and the absolute file to embed.
# Writes into OUT_DIR:
#   asset_blob.s     every file's bytes (.incbin) and a table of their extents
#   asset_index.cpp  the name table and the node table (utils/assets.h)
#
# Nodes are laid out with the children of each directory contiguous and in byte
# order of their names; the root is node 0. Each node carries the set of the
# twelve extraction steps whose tree holds it (bit i: step i), and the set of
# steps that write it or a file below it when the whole tree is extracted: a
# file is written only by the first step whose tree holds it.

cmake_minimum_required(VERSION 3.25)

if(NOT LIST OR NOT OUT_DIR)
  message(FATAL_ERROR "usage: cmake -DLIST=<file> -DOUT_DIR=<dir> -P asset-index.cmake")
endif()

set(all_trees 4095)  # every one of the twelve steps: the root is in each tree
set(plain_trees 1025)  # FS and FS10

# Sets `out` to the steps whose tree holds the file at `path`, 0 when none does.
# Files are placed by the first letter of their name and by their depth (the
# number of directories between the root and the file):
#   no "_" or "." prefix   -> FS and FS10
#   "_" at depth 3 .. 8    -> FS1 .. FS6
#   "." at depth 0         -> FS10 (the chart's own .helmignore)
#   "." at depth 2, 3, 4   -> FS7, FS8, FS9
#   "." at depth 6         -> FS11
# Any other "_" or "." file fits no step and would never be extracted, so it
# stops the build instead of silently going missing from the chart folder.
function(tq_asset_steps path out)
  get_filename_component(name "${path}" NAME)
  string(SUBSTRING "${name}" 0 1 first)
  string(REGEX REPLACE "[^/]" "" slashes "${path}")
  string(LENGTH "${slashes}" depth)
  set(step -1)
  if(first STREQUAL "_")
    if(depth GREATER_EQUAL 3 AND depth LESS_EQUAL 8)
      math(EXPR step "${depth} - 2")
    endif()
  elseif(first STREQUAL ".")
    set(dot_steps 10 -1 7 8 9 -1 11)
    if(depth LESS 7)
      list(GET dot_steps ${depth} step)
    endif()
  else()
    set(${out} ${plain_trees} PARENT_SCOPE)
    return()
  endif()
  if(step LESS 0)
    set(${out} 0 PARENT_SCOPE)
  else()
    math(EXPR steps "1 << ${step}")
    set(${out} ${steps} PARENT_SCOPE)
  endif()
endfunction()

file(STRINGS "${LIST}" lines)
string(ASCII 1 sep)
set(keys "")
set(dirs "")
set(uncovered "")
foreach(line IN LISTS lines)
  string(FIND "${line}" "\t" tab)
  string(SUBSTRING "${line}" 0 ${tab} path)
  math(EXPR source_start "${tab} + 1")
  string(SUBSTRING "${line}" ${source_start} -1 source)
  tq_asset_steps("${path}" steps)
  if(steps EQUAL 0)
    list(APPEND uncovered "${path}")
    continue()
  endif()
  string(MD5 id "${path}")
  set(source_${id} "${source}")
  set(trees_${id} ${steps})
  math(EXPR first_step "${steps} & -${steps}")
  set(written_${id} ${first_step})
  # Every directory on the way up holds what its files hold.
  set(child "${path}")
  while(TRUE)
    string(FIND "${child}" "/" slash REVERSE)
    if(slash LESS 0)
      set(parent "")
      string(MD5 parent_id "")
    else()
      string(SUBSTRING "${child}" 0 ${slash} parent)
      string(MD5 parent_id "${parent}")
    endif()
    get_filename_component(name "${child}" NAME)
    string(MD5 child_id "${child}")
    if(NOT DEFINED seen_${child_id})
      set(seen_${child_id} TRUE)
      list(APPEND keys "${parent}${sep}${name}")
    endif()
    if(DEFINED trees_${parent_id})
      math(EXPR trees_${parent_id} "${trees_${parent_id}} | ${steps}")
      math(EXPR written_${parent_id} "${written_${parent_id}} | ${first_step}")
    else()
      set(trees_${parent_id} ${steps})
      set(written_${parent_id} ${first_step})
      set(is_dir_${parent_id} TRUE)
    endif()
    if(parent STREQUAL "")
      break()
    endif()
    set(child "${parent}")
  endwhile()
endforeach()

if(uncovered)
  list(JOIN uncovered "\n  " uncovered_text)
  message(FATAL_ERROR "These asset files fit no extraction step (a \"_\" or \".\" "
    "file at a depth no tree covers) and would never reach the chart folder:\n  "
    "${uncovered_text}")
endif()

# Grouping keys "<parent>\x01<name>" sorts the children of one directory
# together, in name order, since \x01 sorts before any character of a name.
list(SORT keys)
set(index 1)
set(previous_parent "${sep}")
foreach(key IN LISTS keys)
  string(FIND "${key}" "${sep}" cut)
  string(SUBSTRING "${key}" 0 ${cut} parent)
  if(NOT parent STREQUAL previous_parent)
    string(MD5 parent_id "${parent}")
    set(first_${parent_id} ${index})
    set(count_${parent_id} 0)
    set(previous_parent "${parent}")
  endif()
  math(EXPR count_${parent_id} "${count_${parent_id}} + 1")
  math(EXPR index "${index} + 1")
endforeach()

# Emits one node: its name into the name table, its row into the node table. The
# row names each AssetNode field, so a struct whose fields change fails to compile.
macro(tq_emit_node path name)
  string(MD5 node_id "${path}")
  string(LENGTH "${name}" name_size)
  string(REPLACE "\\" "\\\\" quoted "${name}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(APPEND names_text "    \"${quoted}\\0\"\n")
  if(is_dir_${node_id})
    string(APPEND nodes_text "    {.nameOffset = ${name_offset}, .nameSize = ${name_size}, "
      ".firstChild = ${first_${node_id}}, .childCount = ${count_${node_id}}, .file = -1, "
      ".trees = ${trees_${node_id}}, .writtenIn = ${written_${node_id}}},\n")
  else()
    string(APPEND nodes_text "    {.nameOffset = ${name_offset}, .nameSize = ${name_size}, "
      ".firstChild = 0, .childCount = 0, .file = ${file_count}, "
      ".trees = ${trees_${node_id}}, .writtenIn = ${written_${node_id}}},\n")
    string(REPLACE "\\" "\\\\" source "${source_${node_id}}")
    string(REPLACE "\"" "\\\"" source "${source}")
    string(APPEND blob_text ".Lf${file_count}:\n\t.incbin \"${source}\"\n")
    math(EXPR next_file "${file_count} + 1")
    string(APPEND extents_text "\t.long .Lf${file_count} - tq_asset_blob, .Lf${next_file} - .Lf${file_count}\n")
    set(file_count ${next_file})
  endif()
  math(EXPR name_offset "${name_offset} + ${name_size} + 1")
endmacro()

set(names_text "")
set(nodes_text "")
set(blob_text "")
set(extents_text "")
set(name_offset 0)
set(file_count 0)
string(MD5 root_id "")
set(is_dir_${root_id} TRUE)
set(trees_${root_id} ${all_trees})
tq_emit_node("" "assets")
foreach(key IN LISTS keys)
  string(FIND "${key}" "${sep}" cut)
  string(SUBSTRING "${key}" 0 ${cut} parent)
  math(EXPR name_start "${cut} + 1")
  string(SUBSTRING "${key}" ${name_start} -1 name)
  if(parent STREQUAL "")
    tq_emit_node("${name}" "${name}")
  else()
    tq_emit_node("${parent}/${name}" "${name}")
  endif()
endforeach()

list(LENGTH keys key_count)
math(EXPR node_count "${key_count} + 1")  # the root and one node per key

file(WRITE "${OUT_DIR}/asset_index.cpp"
  "// Generated by cmake/asset-index.cmake from the asset tree; do not edit.\n"
  "#include \"utils/assets.h\"\n\n"
  "namespace asset_index {\n\n"
  "extern const char names[] =\n${names_text}    \"\";\n\n"
  "extern const AssetNode nodes[] = {\n${nodes_text}};\n\n"
  "extern const uint32_t nodeCount = ${node_count};\n\n"
  "}  // namespace asset_index\n")

file(WRITE "${OUT_DIR}/asset_blob.s"
  "# Generated by cmake/asset-index.cmake from the asset tree; do not edit.\n"
  "\t.section .rodata.tq_asset_blob,\"a\",%progbits\n"
  "\t.globl tq_asset_blob\n"
  "\t.hidden tq_asset_blob\n"
  "\t.balign 64\n"
  "tq_asset_blob:\n"
  "${blob_text}"
  ".Lf${file_count}:\n\n"
  "\t.section .rodata.tq_asset_extents,\"a\",%progbits\n"
  "\t.globl tq_asset_extents\n"
  "\t.hidden tq_asset_extents\n"
  "\t.balign 4\n"
  "tq_asset_extents:\n"
  "${extents_text}\n"
  "\t.section .note.GNU-stack,\"\",%progbits\n")
