#include "support/png_read.h"

#include <png.h>

Picture read_png(const std::string& path) {
    png_image pi = {};
    pi.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (!png_image_begin_read_from_file(&pi, path.c_str()))
        return picture;
    pi.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(pi));
    if (png_image_finish_read(&pi, nullptr, picture.rgb.data(), 0, nullptr)) {
        picture.width = (int)pi.width;
        picture.height = (int)pi.height;
    } else {
        picture.rgb.clear();
    }
    return picture;
}
