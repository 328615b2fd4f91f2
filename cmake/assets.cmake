# Embeds the asset tree into tq_k8s: the platform chart's own files
# (utils/assets) with the published charts it depends on merged under charts/.
# The published charts are third-party data kept out of the repository; they
# come from TQ_CHARTS_DIR, by default ../shared/charts beside the source tree.
# A file added to or removed from either place is picked up by the next build;
# a changed file only reassembles the blob and relinks.

enable_language(ASM)
# The blob is plain assembly: the build types' -DNDEBUG means nothing to it (and
# clang warns that it goes unused).
foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
  string(REPLACE "-DNDEBUG" "" CMAKE_ASM_FLAGS_${config} "${CMAKE_ASM_FLAGS_${config}}")
endforeach()

set(TQ_CHARTS_DIR "" CACHE PATH
  "Folder of the published charts, one folder per chart (default: ../shared/charts beside the source tree)")

set(tq_assets_dir "${PROJECT_SOURCE_DIR}/utils/assets")
if(TQ_CHARTS_DIR)
  get_filename_component(tq_charts_dir "${TQ_CHARTS_DIR}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
else()
  get_filename_component(tq_charts_dir "${PROJECT_SOURCE_DIR}/../shared/charts" ABSOLUTE)
endif()
set(tq_fetch_hint "Fetch them with\n  scripts/fetch-charts ${tq_charts_dir}\n(or point -DTQ_CHARTS_DIR at a folder that holds them).")
if(NOT IS_DIRECTORY "${tq_charts_dir}")
  message(FATAL_ERROR "No published charts at ${tq_charts_dir}. ${tq_fetch_hint}")
endif()

# Stops the configuration when the list variable `items` is not empty, saying
# `before`, the items joined by `separator`, then `after`.
function(tq_fail_on_items items separator before after)
  if(${items})
    list(JOIN ${items} "${separator}" joined)
    message(FATAL_ERROR "${before}${joined}${after}")
  endif()
endfunction()

# Every dependency of the manifest must be there, one folder per chart.
file(STRINGS "${tq_assets_dir}/Chart.yaml" tq_dependency_lines REGEX "^  - name: ")
set(tq_missing_charts "")
foreach(line IN LISTS tq_dependency_lines)
  string(REGEX REPLACE "^  - name: *" "" chart "${line}")
  if(NOT IS_DIRECTORY "${tq_charts_dir}/${chart}")
    list(APPEND tq_missing_charts "${chart}")
  endif()
endforeach()
tq_fail_on_items(tq_missing_charts ", " "${tq_charts_dir} lacks the charts " ". ${tq_fetch_hint}")

file(GLOB_RECURSE tq_platform_files CONFIGURE_DEPENDS LIST_DIRECTORIES false
  RELATIVE "${tq_assets_dir}" "${tq_assets_dir}/*")
# Only the chart folders: files beside them (notes on their sources) are not charts.
file(GLOB_RECURSE tq_published_files CONFIGURE_DEPENDS LIST_DIRECTORIES false
  RELATIVE "${tq_charts_dir}" "${tq_charts_dir}/*/*")

set(tq_asset_lines "")
set(tq_asset_sources "")
set(tq_bad_names "")
set(tq_clashes "")
foreach(path IN LISTS tq_platform_files)
  list(APPEND tq_asset_sources "${tq_assets_dir}/${path}")
  string(APPEND tq_asset_lines "${path}\t${tq_assets_dir}/${path}\n")
endforeach()
foreach(path IN LISTS tq_published_files)
  if(EXISTS "${tq_assets_dir}/charts/${path}")
    list(APPEND tq_clashes "charts/${path}")
  endif()
  list(APPEND tq_asset_sources "${tq_charts_dir}/${path}")
  string(APPEND tq_asset_lines "charts/${path}\t${tq_charts_dir}/${path}\n")
endforeach()
foreach(source IN LISTS tq_asset_sources)
  if(source MATCHES "[][\\\"\t\n]")
    list(APPEND tq_bad_names "${source}")
  endif()
endforeach()
tq_fail_on_items(tq_bad_names "\n  "
  "Asset file names may not hold brackets, backslashes, quotes, tabs or line breaks:\n  " "")
tq_fail_on_items(tq_clashes "\n  " "Both utils/assets and ${tq_charts_dir} hold:\n  " "")

set(tq_asset_out "${PROJECT_BINARY_DIR}/assets")
file(MAKE_DIRECTORY "${tq_asset_out}")
file(WRITE "${tq_asset_out}/files.txt.new" "${tq_asset_lines}")
file(COPY_FILE "${tq_asset_out}/files.txt.new" "${tq_asset_out}/files.txt" ONLY_IF_DIFFERENT)
file(REMOVE "${tq_asset_out}/files.txt.new")

add_custom_command(
  OUTPUT "${tq_asset_out}/asset_index.cpp" "${tq_asset_out}/asset_blob.s"
  COMMAND "${CMAKE_COMMAND}" "-DLIST=${tq_asset_out}/files.txt" "-DOUT_DIR=${tq_asset_out}"
          -P "${PROJECT_SOURCE_DIR}/cmake/asset-index.cmake"
  DEPENDS "${tq_asset_out}/files.txt" "${PROJECT_SOURCE_DIR}/cmake/asset-index.cmake"
  COMMENT "Indexing the asset tree"
  VERBATIM)
set_source_files_properties("${tq_asset_out}/asset_blob.s" PROPERTIES OBJECT_DEPENDS "${tq_asset_sources}")
target_sources(tq_k8s PRIVATE "${tq_asset_out}/asset_index.cpp" "${tq_asset_out}/asset_blob.s")
