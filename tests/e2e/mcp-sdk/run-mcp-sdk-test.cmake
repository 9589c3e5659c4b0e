# SPDX-License-Identifier: Apache-2.0
# Runs the MCP SDK client against the built programs. The client's packages, pinned by
# package-lock.json, are installed with `npm ci` into WORK_DIR when they are missing or were
# installed from another lock file; the source tree stays free of node_modules. npm and node run
# with a home of their own in WORK_DIR (HOME and the XDG folders), and npm keeps its cache there
# too, so nothing reaches the user's home. The client takes the tool names it expects from the
# golden "tools/list" reply, TOOLS_LIST_REPLY.
#
#   cmake -DSOURCE_DIR=<this folder> -DWORK_DIR=<build folder> -DPALAVOX=<palavox>
#         -DSTANDIN=<palavox-standin> -DTOOLS_LIST_REPLY=<MCPToolsListReply.inc> -P run-mcp-sdk-test.cmake

foreach(variable SOURCE_DIR WORK_DIR PALAVOX STANDIN TOOLS_LIST_REPLY)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

find_program(NODE node)
find_program(NPM npm)
if(NOT NODE OR NOT NPM)
  message(FATAL_ERROR "node and npm must be on PATH for the MCP SDK end-to-end test (Node.js 18 or later); "
                      "node: ${NODE}, npm: ${NPM}")
endif()
execute_process(COMMAND ${NODE} --version OUTPUT_VARIABLE node_version OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT node_version MATCHES "^v([0-9]+)\\." OR CMAKE_MATCH_1 LESS 18)
  message(FATAL_ERROR "the MCP SDK end-to-end test needs Node.js 18 or later, found \"${node_version}\" at ${NODE}")
endif()

file(MAKE_DIRECTORY ${WORK_DIR})
set(home ${WORK_DIR}/home)
set(private_environment HOME=${home} XDG_CONFIG_HOME=${home}/.config XDG_DATA_HOME=${home}/.local/share
    XDG_CACHE_HOME=${home}/.cache XDG_STATE_HOME=${home}/.local/state npm_config_cache=${WORK_DIR}/npm-cache)
file(MAKE_DIRECTORY ${home})
file(COPY ${SOURCE_DIR}/package.json ${SOURCE_DIR}/package-lock.json ${SOURCE_DIR}/mcp-sdk-client.mjs
     DESTINATION ${WORK_DIR})

set(stamp ${WORK_DIR}/node_modules/.palavox-installed-lock.json)
set(install TRUE)
if(EXISTS ${stamp})
  file(SHA256 ${stamp} installed_lock)
  file(SHA256 ${SOURCE_DIR}/package-lock.json wanted_lock)
  if(installed_lock STREQUAL wanted_lock)
    set(install FALSE)
  endif()
endif()
if(install)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${private_environment} ${NPM} ci --no-audit --no-fund
                  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${result}) in ${WORK_DIR}: the npm registry must be reachable on first run")
  endif()
  file(COPY_FILE ${SOURCE_DIR}/package-lock.json ${stamp})
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env ${private_environment}
                        ${NODE} mcp-sdk-client.mjs ${PALAVOX} ${STANDIN} ${TOOLS_LIST_REPLY}
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the MCP SDK client reported failures (exit status ${result})")
endif()
