# Build settings: the trusted signing keys, the default update server and the
# game the launcher serves (its product name, default program and icon). They
# end up in generated, read-only headers; nothing of them is hidden in code.

set(ZRK_TEST_KEYS_FILE "${CMAKE_SOURCE_DIR}/tests/keys/test_trusted_keys.txt")
set(ZRK_TRUSTED_KEYS "" CACHE FILEPATH
    "File with the two trusted manifest keys (primary, backup); empty: the test keys, with ZRK_ALLOW_TEST_KEYS=ON")
set(ZRK_DEFAULT_SERVER "https://updates.example.com/zrk/patch/"
    CACHE STRING "Default update server base URL (HTTPS, path ending in /patch/)")
# The channel a run without --channel and without a remembered one uses, and
# the one --test picks: a studio that ships two platforms gives each build its
# own pair (see docs/PUBLISHING.md).
set(ZRK_DEFAULT_CHANNEL "live" CACHE STRING "The channel used when none is given or remembered")
set(ZRK_TEST_CHANNEL "test" CACHE STRING "The channel --test picks")
# The game this launcher serves: the product its manifests must name (and the
# name every text gives the game), the program started when no installed
# release names one, and the Windows build's icon. The launcher's own file
# name and its state folder do not change with them.
set(ZRK_PRODUCT "ZRK" CACHE STRING "The game's product name: checked in every manifest and shown in the launcher's texts")
set(ZRK_DEFAULT_PROGRAM "" CACHE STRING "The program started without a usable installed release, relative to the game folder (empty: ZRK.exe on Windows, ZRK on Linux)")
set(ZRK_ICON "${CMAKE_SOURCE_DIR}/res/launcher.ico" CACHE FILEPATH "The .ico file of the Windows launcher")
# The studio, as the Windows version resource names it (CompanyName);
# ZRK_PRODUCT is its ProductName.
set(ZRK_COMPANY "" CACHE STRING "The studio's name in the Windows launcher's version resource (empty: none)")
# The test keys' private halves are in the repository: a launcher that trusts
# them installs whatever anyone signs, so only an explicit request allows them,
# whatever the build type.
option(ZRK_ALLOW_TEST_KEYS "Allow a launcher that trusts the committed test keys (never ship it)" OFF)
# Set by the release presets: the build a studio ships, which must name its own keys.
option(ZRK_SHIPPING_BUILD "A launcher to ship: ZRK_TRUSTED_KEYS is required, the test keys are refused" OFF)

# zrk-publish is told the keys it checks with (--keys) and builds none in: a
# build of it alone (the publisher preset) needs no ZRK_TRUSTED_KEYS, so that a
# studio can build the tool before it has made its keys with it.
option(ZRK_PUBLISHER_ONLY "Build only zrk-publish (Linux): no launcher, no trusted keys needed" OFF)

if(ZRK_SHIPPING_BUILD AND ZRK_ALLOW_TEST_KEYS)
  message(FATAL_ERROR "ZRK_ALLOW_TEST_KEYS=ON is refused for a shipping build (release presets): remove it and set ZRK_TRUSTED_KEYS to your own key file")
endif()
if(ZRK_PUBLISHER_ONLY)
  if(WIN32)
    message(FATAL_ERROR "ZRK_PUBLISHER_ONLY=ON builds zrk-publish, a Linux tool: configure it natively (the publisher preset)")
  endif()
  # No launcher is built: its key table is left all zero, which no key is.
  string(REPEAT "0" 16 _zero_id)
  string(REPEAT "0" 128 _zero_point)
  set(_zrk_keys_file "${CMAKE_BINARY_DIR}/no_trusted_keys.txt")
  file(CONFIGURE OUTPUT "${_zrk_keys_file}"
       CONTENT "primary ${_zero_id} ${_zero_point}\nbackup ${_zero_id} ${_zero_point}\n")
elseif(ZRK_TRUSTED_KEYS STREQUAL "")
  if(ZRK_SHIPPING_BUILD OR NOT ZRK_ALLOW_TEST_KEYS)
    message(FATAL_ERROR "ZRK_TRUSTED_KEYS is not set: pass -DZRK_TRUSTED_KEYS=<your trusted-keys file> (see docs/PUBLISHING.md); a test build may use -DZRK_ALLOW_TEST_KEYS=ON instead")
  endif()
  set(_zrk_keys_file "${ZRK_TEST_KEYS_FILE}")
else()
  set(_zrk_keys_file "${ZRK_TRUSTED_KEYS}")
endif()

set(ZRK_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")

if(NOT ZRK_DEFAULT_SERVER MATCHES "^https://[^/]+/(.*/)?patch/$")
  message(FATAL_ERROR "ZRK_DEFAULT_SERVER must be an https:// URL whose path ends in /patch/ (got \"${ZRK_DEFAULT_SERVER}\")")
endif()

foreach(_zrk_channel_setting ZRK_DEFAULT_CHANNEL ZRK_TEST_CHANNEL)
  if(NOT ${_zrk_channel_setting} MATCHES "^[a-z0-9_-]+$")
    message(FATAL_ERROR "${_zrk_channel_setting} must be a channel name: 1 to 32 of a-z, 0-9, - and _ (got \"${${_zrk_channel_setting}}\")")
  endif()
  string(LENGTH "${${_zrk_channel_setting}}" _zrk_channel_len)
  if(_zrk_channel_len GREATER 32)
    message(FATAL_ERROR "${_zrk_channel_setting} must be a channel name: 1 to 32 of a-z, 0-9, - and _ (got \"${${_zrk_channel_setting}}\")")
  endif()
endforeach()
# The platform a manifest's optional "platform" must name for this launcher.
if(WIN32)
  set(ZRK_PLATFORM "windows")
else()
  set(ZRK_PLATFORM "linux")
endif()

# The names become C++ string literals and texts: printable ASCII or UTF-8,
# without quotes, backslashes or control characters.
function(zrk_is_plain_text value out)
  string(REGEX REPLACE "[ -~]" "" _rest "${value}")
  string(HEX "${_rest}" _hex)
  string(REGEX MATCHALL ".." _bytes "${_hex}")
  set(_ok TRUE)
  if(value MATCHES "[\"\\]")
    set(_ok FALSE)
  endif()
  foreach(_byte IN LISTS _bytes)
    if(NOT _byte MATCHES "^[89a-f]")
      set(_ok FALSE)
    endif()
  endforeach()
  set(${out} ${_ok} PARENT_SCOPE)
endfunction()
string(LENGTH "${ZRK_PRODUCT}" _zrk_product_len)
zrk_is_plain_text("${ZRK_PRODUCT}" _zrk_product_plain)
if(_zrk_product_len EQUAL 0 OR _zrk_product_len GREATER 64 OR NOT _zrk_product_plain
   OR ZRK_PRODUCT MATCHES "^ " OR ZRK_PRODUCT MATCHES " $")
  message(FATAL_ERROR "ZRK_PRODUCT must be 1 to 64 bytes of printable text without quotes or backslashes, and no space at either end (got \"${ZRK_PRODUCT}\")")
endif()
string(LENGTH "${ZRK_COMPANY}" _zrk_company_len)
zrk_is_plain_text("${ZRK_COMPANY}" _zrk_company_plain)
if(_zrk_company_len GREATER 128 OR NOT _zrk_company_plain
   OR ZRK_COMPANY MATCHES "^ " OR ZRK_COMPANY MATCHES " $")
  message(FATAL_ERROR "ZRK_COMPANY must be at most 128 bytes of printable text without quotes or backslashes, and no space at either end (got \"${ZRK_COMPANY}\")")
endif()
if(ZRK_DEFAULT_PROGRAM STREQUAL "")
  if(WIN32)
    set(_zrk_default_program "ZRK.exe")
  else()
    set(_zrk_default_program "ZRK")
  endif()
else()
  set(_zrk_default_program "${ZRK_DEFAULT_PROGRAM}")
endif()
# A path inside the game folder with "/" between its parts; the managed-path
# rules judge the manifest's own start program, this one is the build's.
zrk_is_plain_text("${_zrk_default_program}" _zrk_program_plain)
if(NOT _zrk_program_plain OR NOT _zrk_default_program MATCHES "^[^/:*?<>|]+(/[^/:*?<>|]+)*$"
   OR _zrk_default_program MATCHES "(^|/)\\.\\.?(/|$)")
  message(FATAL_ERROR "ZRK_DEFAULT_PROGRAM must be a relative path inside the game folder with \"/\" between its parts, e.g. bin/Game.exe (got \"${_zrk_default_program}\")")
endif()
if(NOT ZRK_ICON MATCHES "\\.[iI][cC][oO]$" OR NOT EXISTS "${ZRK_ICON}")
  message(FATAL_ERROR "ZRK_ICON must name an existing .ico file (got \"${ZRK_ICON}\")")
endif()
file(READ "${ZRK_ICON}" _zrk_icon_head LIMIT 4 HEX)
if(NOT _zrk_icon_head STREQUAL "00000100")
  message(FATAL_ERROR "ZRK_ICON is not an icon file (it must start like every .ico): ${ZRK_ICON}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZRK_ICON}")

if(NOT EXISTS "${_zrk_keys_file}")
  message(FATAL_ERROR "ZRK_TRUSTED_KEYS: file not found: ${_zrk_keys_file}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_zrk_keys_file}")

file(STRINGS "${_zrk_keys_file}" _zrk_key_lines)
set(_zrk_line_no 0)
set(_zrk_keys "")
foreach(_line IN LISTS _zrk_key_lines)
  math(EXPR _zrk_line_no "${_zrk_line_no} + 1")
  string(STRIP "${_line}" _line)
  if(_line STREQUAL "" OR _line MATCHES "^#")
    continue()
  endif()
  list(LENGTH _zrk_keys _n)
  if(_n EQUAL 0)
    set(_want primary)
  elseif(_n EQUAL 1)
    set(_want backup)
  else()
    message(FATAL_ERROR "${_zrk_keys_file}:${_zrk_line_no}: more than two key lines")
  endif()
  if(NOT _line MATCHES "^([a-z]+) ([0-9a-f]+) ([0-9a-f]+)$")
    message(FATAL_ERROR "${_zrk_keys_file}:${_zrk_line_no}: expected \"${_want} <16 hex digits> <128 hex digits>\"")
  endif()
  set(_name "${CMAKE_MATCH_1}")
  set(_id "${CMAKE_MATCH_2}")
  set(_point "${CMAKE_MATCH_3}")
  if(NOT _name STREQUAL _want)
    message(FATAL_ERROR "${_zrk_keys_file}:${_zrk_line_no}: expected the ${_want} key here, found \"${_name}\"")
  endif()
  string(LENGTH "${_id}" _id_len)
  string(LENGTH "${_point}" _point_len)
  if(NOT _id_len EQUAL 16)
    message(FATAL_ERROR "${_zrk_keys_file}:${_zrk_line_no}: the key identifier must be 16 lowercase hex digits")
  endif()
  if(NOT _point_len EQUAL 128)
    message(FATAL_ERROR "${_zrk_keys_file}:${_zrk_line_no}: the public point must be 128 lowercase hex digits (X then Y)")
  endif()
  list(APPEND _zrk_keys "${_name}")
  set(_zrk_key_${_name}_id "${_id}")
  set(_zrk_key_${_name}_point "${_point}")
endforeach()
list(LENGTH _zrk_keys _n)
if(NOT _n EQUAL 2)
  message(FATAL_ERROR "${_zrk_keys_file}: expected exactly two key lines (primary, backup), found ${_n}")
endif()

file(READ "${ZRK_TEST_KEYS_FILE}" _zrk_test_keys)
string(FIND "${_zrk_test_keys}" "${_zrk_key_primary_point}" _zrk_uses_test_primary)
string(FIND "${_zrk_test_keys}" "${_zrk_key_backup_point}" _zrk_uses_test_backup)
if(_zrk_uses_test_primary GREATER -1 OR _zrk_uses_test_backup GREATER -1)
  if(ZRK_SHIPPING_BUILD OR NOT ZRK_ALLOW_TEST_KEYS)
    message(FATAL_ERROR "ZRK_TRUSTED_KEYS names the committed test keys, whose private halves are public: set it to your own key file (a test build may set ZRK_ALLOW_TEST_KEYS=ON; never ship it)")
  endif()
  set(ZRK_TRUSTS_TEST_KEYS true)
else()
  set(ZRK_TRUSTS_TEST_KEYS false)
endif()

# Hex text to a C initializer list: "0a1b" -> "0x0a, 0x1b".
function(zrk_hex_to_c_bytes hex out)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${hex}")
  string(REGEX REPLACE ", $" "" bytes "${bytes}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()
zrk_hex_to_c_bytes("${_zrk_key_primary_id}" ZRK_PRIMARY_ID_BYTES)
zrk_hex_to_c_bytes("${_zrk_key_primary_point}" ZRK_PRIMARY_POINT_BYTES)
zrk_hex_to_c_bytes("${_zrk_key_backup_id}" ZRK_BACKUP_ID_BYTES)
zrk_hex_to_c_bytes("${_zrk_key_backup_point}" ZRK_BACKUP_POINT_BYTES)
# The launcher's one version: the C++ code, the version marker (which
# zrk-publish release --launcher reads), the user agent and the Windows
# version resource all read it from here. A self-update offers a launcher only
# to players whose launcher has a lower version, so each launcher a studio
# publishes raises it.
set(ZRK_LAUNCHER_VERSION "1.0.0" CACHE STRING
    "The launcher's own version: 1 to 4 numbers separated by dots, each at most 65535 (raise it for every launcher you publish)")
if(NOT ZRK_LAUNCHER_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
  message(FATAL_ERROR "ZRK_LAUNCHER_VERSION must be 1 to 4 numbers separated by dots, e.g. 1.2.0 (got \"${ZRK_LAUNCHER_VERSION}\")")
endif()
string(REPLACE "." ";" _zrk_version_parts "${ZRK_LAUNCHER_VERSION}")
set(ZRK_VERSION_FIELDS "")
foreach(_part IN LISTS _zrk_version_parts)
  string(LENGTH "${_part}" _len)
  # The Windows version resource holds each number in 16 bits.
  if(_len GREATER 5 OR _part GREATER 65535)
    message(FATAL_ERROR "ZRK_LAUNCHER_VERSION: each number must be at most 65535 (got \"${ZRK_LAUNCHER_VERSION}\")")
  endif()
  # Without leading zeros, which a C initializer would read as octal.
  math(EXPR _part "${_part}")
  list(APPEND ZRK_VERSION_FIELDS "${_part}")
endforeach()
list(LENGTH ZRK_VERSION_FIELDS _n)
while(_n LESS 4)
  list(APPEND ZRK_VERSION_FIELDS 0)
  math(EXPR _n "${_n} + 1")
endwhile()
list(JOIN ZRK_VERSION_FIELDS "," ZRK_VERSION_FIELDS)
configure_file("${CMAKE_SOURCE_DIR}/cmake/version.h.in" "${ZRK_GENERATED_DIR}/zrk/version.h" @ONLY)

configure_file("${CMAKE_SOURCE_DIR}/cmake/build_config.h.in" "${ZRK_GENERATED_DIR}/zrk/build_config.h" @ONLY)
# For the Windows resources: the icon by its full path.
set(ZRK_ICON_RC_PATH "${ZRK_ICON}")
configure_file("${CMAKE_SOURCE_DIR}/cmake/resource_config.h.in" "${ZRK_GENERATED_DIR}/zrk/resource_config.h" @ONLY)
