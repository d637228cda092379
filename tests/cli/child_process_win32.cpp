// Windows: the child gets one command line, which its C run-time splits into
// arguments again, so each argument is quoted by the rules that split it.
// Arguments travel as UTF-16, as they do when a user types them.

#include "child_process.h"

#include <windows.h>

namespace {

std::wstring Widen(const std::string& utf8)
{
    // Malformed UTF-8 becomes U+FFFD, as a program run from a console would
    // never see undecodable bytes either.
    const int byteCount = static_cast<int>(utf8.size());
    const int unitCount = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), byteCount, nullptr, 0);
    std::wstring wide(static_cast<size_t>(unitCount > 0 ? unitCount : 0), L'\0');
    if (unitCount > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), byteCount, &wide[0], unitCount);
    return wide;
}

// Backslashes are literal except before a quote, where they escape in pairs.
std::wstring Quote(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(character == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += character;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// A temporary file the child inherits; it disappears when the last handle closes.
HANDLE InheritableTempFile()
{
    wchar_t directory[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, directory) == 0 || GetTempFileNameW(directory, L"kvc", 0, path) == 0) {
        return INVALID_HANDLE_VALUE;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

std::string ReadAll(HANDLE file)
{
    std::string text;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char chunk[4096];
    DWORD count = 0;
    while (ReadFile(file, chunk, sizeof chunk, &count, nullptr) && count > 0) {
        text.append(chunk, count);
    }
    return text;
}

}  // namespace

ChildOutcome RunChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& standardInput)
{
    ChildOutcome outcome;
    const HANDLE input = InheritableTempFile();
    const HANDLE output = InheritableTempFile();
    const HANDLE error = InheritableTempFile();
    DWORD written = 0;
    if (input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE && error != INVALID_HANDLE_VALUE &&
        WriteFile(input, standardInput.data(), static_cast<DWORD>(standardInput.size()), &written, nullptr) &&
        SetFilePointer(input, 0, nullptr, FILE_BEGIN) == 0) {
        std::wstring commandLine = Quote(Widen(program));
        for (const std::string& argument : arguments) commandLine += L" " + Quote(Widen(argument));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input;
        startup.hStdOutput = output;
        startup.hStdError = error;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                           &process)) {
            DWORD exitCode = 0;
            if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                GetExitCodeProcess(process.hProcess, &exitCode)) {
                outcome.exitCode = static_cast<int>(exitCode);
            }
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        outcome.standardOutput = ReadAll(output);
        outcome.standardError = ReadAll(error);
    }
    for (HANDLE file : {input, output, error}) {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    return outcome;
}
