#include "app/signature_job.h"

namespace {

FILETIME LastWriteTime(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) return {};
    return attributes.ftLastWriteTime;
}

}  // namespace

bool SignatureJob::ModuleKey::operator==(const ModuleKey& other) const
{
    return path == other.path && moduleBase == other.moduleBase && wildcards == other.wildcards &&
           CompareFileTime(&lastWrite, &other.lastWrite) == 0;
}

SignatureJob::~SignatureJob()
{
    if (worker.joinable()) worker.join();
}

void SignatureJob::Start(const SignatureJobRequest& request, HWND window, UINT message)
{
    if (worker.joinable()) worker.join();
    worker = std::thread(&SignatureJob::Run, this, request, window, message);
}

SignatureJobResult SignatureJob::Finish()
{
    if (worker.joinable()) worker.join();
    return std::move(result);
}

void SignatureJob::Run(const SignatureJobRequest& request, HWND window, UINT message)
{
    result = {};
    result.opened = OpenModule(request);
    if (result.opened) result.made = maker.Make(request.address);
    PostMessageW(window, message, 0, 0);
}

// The rules are part of the key: the maker applies those it was opened with.
bool SignatureJob::OpenModule(const SignatureJobRequest& request)
{
    ModuleKey key{request.path, request.moduleBase, request.wildcards, LastWriteTime(request.path)};
    if (isOpen && key == openModule) return true;
    MakerModuleOptions options;
    options.path = request.path;
    options.moduleBase = request.moduleBase;
    options.wildcards = request.wildcards;
    isOpen = maker.Open(options).empty();
    openModule = key;
    return isOpen;
}
