// Makes the signature for an address on a worker thread, so that the dialog
// keeps painting and moving while a large module is read and indexed. The
// maker of the latest module stays open, with its index, for the next address
// in the same file; while it is open nobody can write the file, so the dialog
// releases it when precise mode is left.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/convert_options.h"
#include "signature_maker/signature_maker.h"

struct SignatureJobRequest {
    std::wstring path;
    uint64_t moduleBase = 0;
    ConvertOptions wildcards = 0;
    uint64_t address = 0;
};

struct SignatureJobResult {
    bool opened = false;   // the module could be read; otherwise made is empty
    uint64_t address = 0;  // the address asked for
    bool x64 = false;      // the module's code is 64-bit
    MakeResult made;
};

class SignatureJob {
public:
    SignatureJob() = default;
    // Waits for a job still running: the worker uses this object.
    ~SignatureJob();
    SignatureJob(const SignatureJob&) = delete;
    SignatureJob& operator=(const SignatureJob&) = delete;

    // Starts making the signature; message is posted to window once it is
    // made or refused. Not while a job runs: the worker uses the maker.
    void Start(const SignatureJobRequest& request, HWND window, UINT message);
    bool IsRunning() const { return worker.joinable(); }
    // Waits for the job and hands over its result.
    SignatureJobResult Finish();
    // Closes the module, so that a new build can be written over the file.
    void Release();

private:
    // What the open maker was opened on.
    struct ModuleKey {
        std::wstring path;
        uint64_t moduleBase = 0;
        ConvertOptions wildcards = 0;
        bool operator==(const ModuleKey& other) const;
    };

    void Run(const SignatureJobRequest& request, HWND window, UINT message);
    bool OpenModule(const SignatureJobRequest& request);

    std::unique_ptr<SignatureMaker> maker;  // set while a module is open
    ModuleKey openModule;
    SignatureJobResult result;
    std::thread worker;
};
