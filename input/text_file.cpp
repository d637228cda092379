/*
 * Reads a file the user names whole into a TextFile and reports failure through TextFileError
 * rather than by throwing. The UTF-8 path becomes a filesystem path, its status separates a
 * missing entry from a folder or device, and only a regular file is opened in binary mode and read
 * to its end. A leading byte-order mark is then cut off. DescribeTextFileError gives the phrase
 * that follows the file's name in a message.
 */
#include "input/text_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "input/utf8_text.h"

namespace {

std::filesystem::path PathFromUtf8(const std::string& path)
{
#ifdef _WIN32
    std::wstring wide;
    if (!Utf8ToWide(path, wide)) wide.clear();  // a malformed name opens nothing
    return std::filesystem::path(wide);
#else
    return std::filesystem::path(path);  // POSIX names are bytes; any of them works
#endif
}

}  // namespace

TextFile ReadTextFile(const std::string& path)
{
    TextFile file;
    const std::filesystem::path name = PathFromUtf8(path);
    std::error_code ignored;
    // With an error code, status does not throw; when the lookup fails it gives a status that
    // exists() refuses, so any such failure ends as CannotOpen.
    const std::filesystem::file_status status = std::filesystem::status(name, ignored);
    if (!std::filesystem::exists(status)) {
        file.error = TextFileError::CannotOpen;
        return file;
    }
    if (!std::filesystem::is_regular_file(status)) {
        file.error = TextFileError::NotAFile;
        return file;
    }
    std::ifstream stream(name, std::ios::binary);
    if (!stream) {
        file.error = TextFileError::CannotOpen;
        return file;
    }
    std::string text(std::istreambuf_iterator<char>(stream), {});
    if (stream.bad()) {
        file.error = TextFileError::CannotRead;
        return file;
    }
    // WithoutByteOrderMark returns a suffix of text, so the size difference is 3 when a mark leads
    // and 0 otherwise, and that many bytes are erased from the front.
    text.erase(0, text.size() - WithoutByteOrderMark(text).size());
    file.text = std::move(text);
    return file;
}

const char* DescribeTextFileError(TextFileError error)
{
    switch (error) {
    case TextFileError::CannotOpen: return "cannot be opened (missing or not readable)";
    case TextFileError::NotAFile: return "is not a file (a folder or a device)";
    case TextFileError::CannotRead: return "could not be read to its end";
    case TextFileError::None: break;
    }
    return "";
}
