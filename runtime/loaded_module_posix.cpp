// A shared object or program loaded in the calling process, found through
// the dynamic linker's own list of loaded objects.

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/c_boundary.h"
#include "runtime/loaded_module.h"

namespace {

// One object of the dynamic linker's list: the path it was loaded from
// (empty for the program itself) and how far its addresses were moved.
struct LoadedObject {
    std::string path;
    uintptr_t bias = 0;
};

bool IsSameObject(const dl_phdr_info& info, const LoadedObject& object)
{
    return info.dlpi_addr == object.bias && object.path == (info.dlpi_name == nullptr ? "" : info.dlpi_name);
}

std::vector<LoadedObject> ListLoadedObjects()
{
    std::vector<LoadedObject> objects;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            static_cast<std::vector<LoadedObject>*>(data)->push_back(
                {info->dlpi_name == nullptr ? "" : info->dlpi_name, info->dlpi_addr});
            return 0;
        },
        &objects);
    return objects;
}

// The handle dlopen gives for an object already loaded. The reference it
// takes is given back at once: the object stays loaded for whoever loaded it.
void* HandleOf(const LoadedObject& object)
{
    void* handle = dlopen(object.path.empty() ? nullptr : object.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle;
}

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct ImageCopy {
    const LoadedObject* object;
    LoadedModule* module;
    bool found = false;
};

// Copies the object's loadable segments into one image from the lowest
// segment's page on. The list is walked under the dynamic linker's lock, so
// the object cannot be unloaded while it is read; only the segments the
// loader mapped readable are read.
int CopyImage(dl_phdr_info* info, size_t, void* data)
{
    auto& copy = *static_cast<ImageCopy*>(data);
    if (!IsSameObject(*info, *copy.object)) return 0;
    copy.found = true;
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || segment.p_memsz == 0) continue;
        low = std::min<uintptr_t>(low, segment.p_vaddr & ~uintptr_t{0xFFF});
        high = std::max<uintptr_t>(high, segment.p_vaddr + segment.p_memsz);
    }
    if (high <= low) return 1;
    std::vector<uint8_t>& bytes = copy.module->copy;
    bytes.assign(high - low, 0);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_R) == 0) continue;
        std::memcpy(bytes.data() + (segment.p_vaddr - low),
                    reinterpret_cast<const void*>(info->dlpi_addr + segment.p_vaddr), segment.p_memsz);
    }
    copy.module->image = bytes.data();
    copy.module->size = bytes.size();
    copy.module->base = info->dlpi_addr + low;
    return 1;
}

}  // namespace

korvane_status FindLoadedModule(void* module, LoadedModule& found, korvane_error* error)
{
    if (module != nullptr) {
        for (const LoadedObject& object : ListLoadedObjects()) {
            if (HandleOf(object) != module) continue;
            ImageCopy copy{&object, &found};
            dl_iterate_phdr(CopyImage, &copy);
            if (!copy.found) return Report(error, KORVANE_INVALID_ARGUMENT, "the module was unloaded");
            if (found.image == nullptr) return Report(error, KORVANE_BAD_IMAGE, "the module has no loadable segment");
            return KORVANE_OK;
        }
    }
    return Report(error, KORVANE_INVALID_ARGUMENT, "not a module loaded in this process");
}

korvane_status FindLoadedModuleNamed(const char* name, void** module, korvane_error* error)
{
    const std::string wanted = name;
    for (const LoadedObject& object : ListLoadedObjects()) {
        if (object.path.empty() || (object.path != wanted && FileNameOf(object.path) != wanted)) continue;
        if (void* handle = HandleOf(object)) {
            *module = handle;
            return KORVANE_OK;
        }
    }
    return Report(error, KORVANE_INVALID_ARGUMENT, "no module named " + wanted + " is loaded in this process");
}
