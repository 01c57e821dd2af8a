# Writes one shader's three forms as a C++ source of byte arrays:
#   cmake -DNAME=draw_vs -DSPV=... -DHLSL=... -DMSL=... -DOUT=... -P embed_shader.cmake
# The texts end in a zero byte so that they can be passed on as C strings.
function(bytes_of path var add_zero)
  file(READ ${path} hex HEX)
  if(add_zero)
    string(APPEND hex "00")
  endif()
  string(LENGTH "${hex}" n)
  math(EXPR count "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  # Break the one long line every 32 bytes.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n    " body "${body}")
  set(${var} "${body}" PARENT_SCOPE)
  set(${var}_count ${count} PARENT_SCOPE)
endfunction()

bytes_of(${SPV} spv FALSE)
bytes_of(${HLSL} hlsl TRUE)
bytes_of(${MSL} msl TRUE)
file(WRITE ${OUT}.tmp "// Made at build time from src/render/shaders/${NAME}.*; not edited by hand.
#include \"render/shaders.h\"

static const uint8_t spv[${spv_count}] = {
    ${spv}};
static const uint8_t hlsl[${hlsl_count}] = {
    ${hlsl}};
static const uint8_t msl[${msl_count}] = {
    ${msl}};

extern const ShaderSource shader_${NAME} = {
    \"${NAME}\", spv, sizeof spv, reinterpret_cast<const char*>(hlsl), reinterpret_cast<const char*>(msl)};
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
