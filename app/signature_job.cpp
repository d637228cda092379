/*
 * Runs signature jobs one at a time on a worker thread and keeps the last opened maker between
 * them. Run fills result and only then posts the message, and Finish joins before moving result
 * out, so the dialog never reads it while it is still being written.
 */
#include "app/signature_job.h"

bool SignatureJob::ModuleKey::operator==(const ModuleKey& other) const
{
    return path == other.path && moduleBase == other.moduleBase && wildcards == other.wildcards;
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

void SignatureJob::Release()
{
    if (worker.joinable()) worker.join();
    maker.reset();
}

void SignatureJob::Run(const SignatureJobRequest& request, HWND window, UINT message)
{
    // Cleared first, so a failed open leaves no signature or x64 flag from the previous job.
    result = {};
    result.address = request.address;
    result.opened = OpenModule(request);
    if (result.opened) {
        result.x64 = maker->IsX64();
        result.made = maker->Make(request.address);
    }
    PostMessageW(window, message, 0, 0);
}

// The rules are part of the key: the maker applies those it was opened with.
bool SignatureJob::OpenModule(const SignatureJobRequest& request)
{
    ModuleKey key{request.path, request.moduleBase, request.wildcards};
    if (maker && key == openModule) return true;
    maker = std::make_unique<SignatureMaker>();
    MakerModuleOptions options;
    options.path = request.path;
    options.moduleBase = request.moduleBase;
    options.wildcards = request.wildcards;
    // A non-empty answer from Open drops the maker. The key is still stored, but a null maker
    // makes the next request open again.
    if (!maker->Open(options).empty()) maker.reset();
    openModule = key;
    return maker != nullptr;
}
