/*
 * Reads what an X11 window shows through XGetImage, either one pixel or the whole window, and
 * turns each pixel into 8-bit RGB using the image's channel masks; the whole-window path then
 * writes the result as a PNG with libpng. Both entry points first ask for the window's size and
 * map state, then call grab, which swaps in a temporary Xlib error handler so a failed request
 * gives a null image instead of going to the process-wide handler. The flag that handler sets is
 * global, so a mutex serialises grabs.
 */
#include "WindowPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <png.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace
{
// Guards g_failed and the swap of the process-wide Xlib error handler, so two grabs at once cannot
// mix up each other's failure.
std::mutex g_errorMutex;
bool g_failed = false;

// Installed only for the duration of one grab; it marks the failure and returns so Xlib carries
// on.
int recordError(Display*, XErrorEvent*)
{
    g_failed = true;
    return 0;
}

// Scales the bits under mask to 0..255 by finding the mask's lowest set bit, shifting down and
// dividing by the shifted mask. Example: mask 0xF800 gives shift 11 and max 31, so a field value
// of 16 becomes 16*255/31 = 131 and 31 becomes 255.
unsigned char channel(unsigned long pixel, unsigned long mask)
{
    // A zero mask has no set bit, and the search loop below would never end.
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    const unsigned long max = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    return static_cast<unsigned char>(value * 255 / max);
}

// XGetImage with X errors turned into a null result instead of ending the process.
XImage* grab(Display* display, unsigned long window, int x, int y, unsigned int width,
             unsigned int height)
{
    std::lock_guard<std::mutex> lock(g_errorMutex);
    // Flushes earlier requests so their errors reach the previous handler and are not counted
    // against this image.
    XSync(display, False);
    g_failed = false;
    XErrorHandler previous = XSetErrorHandler(recordError);
    XImage* image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
    // Waits until any error caused by XGetImage has been delivered while recordError is still
    // installed.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (g_failed && image)
    {
        XDestroyImage(image);
        image = nullptr;
    }
    return image;
}

bool windowSize(Display* display, unsigned long window, int& width, int& height)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return false;
    width = attributes.width;
    height = attributes.height;
    // width and height are filled even for a window that is not viewable; the false result makes
    // callers ignore them.
    return attributes.map_state == IsViewable;
}
} // namespace

bool WindowPixels::read(Display* display, unsigned long window, int x, int y, unsigned char rgb[3])
{
    int width = 0;
    int height = 0;
    if (!display || !window || !windowSize(display, window, width, height))
        return false;
    // The single pixel must lie inside the window, since XGetImage fails on an area outside it.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return false;
    XImage* image = grab(display, window, x, y, 1, 1);
    if (!image)
        return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    rgb[0] = channel(pixel, image->red_mask);
    rgb[1] = channel(pixel, image->green_mask);
    rgb[2] = channel(pixel, image->blue_mask);
    XDestroyImage(image);
    return true;
}

bool WindowPixels::snapshot(Display* display, unsigned long window, const std::string& path,
                            std::string& error)
{
    int width = 0;
    int height = 0;
    if (!display || !window || !windowSize(display, window, width, height))
    {
        error = "the window is not viewable";
        return false;
    }
    XImage* image = grab(display, window, 0, 0, static_cast<unsigned int>(width),
                         static_cast<unsigned int>(height));
    if (!image)
    {
        error = "the X server gave no image of the window";
        return false;
    }
    // Rows are packed three bytes per pixel with no padding. Example: in a 100-pixel-wide window,
    // pixel (column 2, row 1) starts at (1*100+2)*3 = 306.
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
        {
            const unsigned long pixel = XGetPixel(image, column, row);
            unsigned char* out = &rgb[(static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)) * 3];
            out[0] = channel(pixel, image->red_mask);
            out[1] = channel(pixel, image->green_mask);
            out[2] = channel(pixel, image->blue_mask);
        }
    XDestroyImage(image);

    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
    {
        error = "cannot write " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reads rows through these pointers into rgb, so rgb must stay alive until writing
    // ends.
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int row = 0; row < height; ++row)
        rows[static_cast<size_t>(row)] = &rgb[static_cast<size_t>(row) * static_cast<size_t>(width) * 3];
    bool ok = png && info;
    // libpng reports errors by longjmp back here with a nonzero result, which takes the else
    // branch, so the cleanup below still runs.
    if (ok && setjmp(png_jmpbuf(png)) == 0)
    {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
    }
    else
        ok = false;
    // Null is passed for any struct that was never created.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    std::fclose(file);
    if (!ok)
        error = "cannot encode " + path;
    return ok;
}
