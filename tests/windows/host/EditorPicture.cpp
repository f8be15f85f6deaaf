/*
 * On Windows, opens the plug-in's editor as a top-level desktop window and pumps the message loop
 * so that it paints. It then copies the window's client area through GDI into a juce::Image,
 * closes the editor and saves the image as PNG. On other platforms writeEditorPicture only reports
 * an error. grabWindow frees each GDI object it creates on every path out of it.
 */
#include "EditorPicture.h"

#if JUCE_WINDOWS
#include <windows.h>
#endif

namespace bundlehost
{
namespace
{
#if JUCE_WINDOWS
// What the window shows, read back from its device context: the plug-in
// draws into a native child window that JUCE's own snapshot cannot see.
juce::Image grabWindow (void* handle)
{
    auto* window = static_cast<HWND> (handle);
    RECT area{};
    GetClientRect (window, &area);
    const int width = area.right - area.left, height = area.bottom - area.top;
    // A window with no client area yet yields an invalid Image, which the caller reports as
    // unreadable.
    if (width <= 0 || height <= 0)
        return {};

    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof (format.bmiHeader);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height; // top row first
    format.bmiHeader.biPlanes = 1;
    // At 32 bits per pixel every row is already 4-byte aligned, so the row stride below is exactly
    // 4 * width with no padding.
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;

    HDC source = GetDC (window);
    HDC memory = CreateCompatibleDC (source);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection (source, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    juce::Image picture;
    if (bitmap != nullptr)
    {
        auto* previous = SelectObject (memory, bitmap);
        // CAPTUREBLT also copies windows layered over this one, such as the plug-in's own child
        // window content.
        if (BitBlt (memory, 0, 0, width, height, source, 0, 0, SRCCOPY | CAPTUREBLT))
        {
            picture = juce::Image (juce::Image::RGB, width, height, false);
            const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);
            const auto* row = static_cast<const std::uint8_t*> (bits);
            for (int y = 0; y < height; ++y, row += 4 * width)
                for (int x = 0; x < width; ++x)
                    pixels.setPixelColour (x, y, juce::Colour (row[4 * x + 2], row[4 * x + 1], row[4 * x]));
        }
        // The bitmap has to be selected out of the memory DC before DeleteObject can free it.
        SelectObject (memory, previous);
        DeleteObject (bitmap);
    }
    DeleteDC (memory);
    ReleaseDC (window, source);
    return picture;
}
#endif
} // namespace

bool writeEditorPicture (juce::AudioPluginInstance& plugin, const juce::File& out, juce::String& error)
{
#if JUCE_WINDOWS
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    if (editor == nullptr)
    {
        error = "the plug-in opened no editor";
        return false;
    }
    editor->setOpaque (true);
    // With no style flags, the editor gets a native window of its own, whose handle grabWindow
    // reads.
    editor->addToDesktop (0);
    editor->setTopLeftPosition (0, 0);
    editor->setVisible (true);
    // Time for the plug-in's window to open, lay out and paint a few frames.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);

    const auto picture = grabWindow (editor->getWindowHandle());
    editor->setVisible (false);
    editor.reset();
    // Lets the message loop process the closed window's teardown before the caller goes on and
    // possibly destroys the plug-in.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    if (! picture.isValid())
    {
        error = "the editor's window could not be read";
        return false;
    }

    // FileOutputStream appends to an existing file, so any old picture is removed first.
    out.deleteFile();
    juce::FileOutputStream stream (out);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (picture, stream))
    {
        error = "cannot write " + out.getFullPathName();
        return false;
    }
    return true;
#else
    juce::ignoreUnused (plugin, out);
    error = "pictures of a hosted editor are taken on Windows only (tools/editor-pictures makes the Linux ones)";
    return false;
#endif
}
} // namespace bundlehost
