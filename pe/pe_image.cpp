// Opening, header probe and release of a PE image.

#include "pe/pe_image.h"

#include <algorithm>

#include "pe/read_fault_guard.h"
#include "pe/view_reader.h"

static constexpr uint32_t kDosHeaderSize = 64;
static constexpr uint32_t kNtHeadersOffsetField = 0x3C;  // e_lfanew
// IMAGE_NT_HEADERS32: signature, file header, optional header. PE32+ headers
// are longer, but the fields read from them all lie within this size too.
static constexpr uint32_t kNtHeaders32Size = 248;
static constexpr uint32_t kMagicOffset = 0x18;
static constexpr uint16_t kDosSignature = 0x5A4D;      // "MZ"
static constexpr uint32_t kNtSignature = 0x4550;       // "PE\0\0"
static constexpr uint16_t kPe32PlusMagic = 0x20B;

PeImage::~PeImage() {
    Close();
}

int PeImage::Open(const std::wstring& filePath) {
    // A NUL inside the text would make the system open a shorter path than
    // the one the user sees.
    if (filePath.find(L'\0') != std::wstring::npos || !PathExists(filePath)) {
        return 0;
    }
    Close();
    path = filePath;
    if (MapFile() == 0) {
        return 0;
    }
    isPe = ProbeHeaders();
    return 1;
}

int PeImage::OpenBytes(const uint8_t* bytes, size_t byteCount, const std::wstring& readFrom) {
    Close();
    path.clear();
    if (bytes == nullptr || byteCount == 0 || byteCount > UINT32_MAX) {
        return 0;
    }
    path = readFrom;
    file.Borrow(bytes, static_cast<uint32_t>(byteCount));
    view = file.Data();
    fileSize = file.Size();
    isPe = ProbeHeaders();
    return 1;
}

int PeImage::MapFile() {
    if (file.Map(path) == 0) {
        return 0;
    }
    view = file.Data();
    fileSize = file.Size();
    return 1;
}

int PeImage::ProbeHeaders() {
    if (view == nullptr || fileSize < kDosHeaderSize) {
        return 0;
    }
    const ViewReader reader(view, fileSize);
    ReadFaultGuard guard(file);
    uint16_t dosSignature = 0;
    uint32_t ntOffset = 0;
    reader.ReadU16(0, dosSignature);
    reader.ReadU32(kNtHeadersOffsetField, ntOffset);
    // NT headers may overlap the DOS header, but the file must always hold a
    // whole DOS header and a whole IMAGE_NT_HEADERS32 after the NT offset. The
    // sum is 64-bit: an offset near 4 GiB must not wrap to a small one.
    const uint64_t headersEnd = std::max<uint64_t>(ntOffset, kDosHeaderSize) + kNtHeaders32Size;
    if (headersEnd > fileSize) {
        return 0;
    }
    uint32_t ntSignature = 0;
    uint16_t magic = 0;
    reader.ReadU32(ntOffset, ntSignature);
    reader.ReadU16(uint64_t{ntOffset} + kMagicOffset, magic);
    // After a fault the values above may be zeros instead of the file's bytes.
    if (guard.Faulted() || dosSignature != kDosSignature || ntSignature != kNtSignature) {
        return 0;
    }
    ntHeaders = view + ntOffset;
    // Any Magic but PE32+ is read as PE32, the layout most tools fall back to.
    if (magic == kPe32PlusMagic) {
        is64 = 1;
        ntHeaders64 = ntHeaders;
    }
    return 1;
}

void PeImage::Close() {
    file.Close();
    isPe = 0;
    is64 = 0;
    view = nullptr;
    fileSize = 0;
    ntHeaders = nullptr;
    ntHeaders64 = nullptr;
}

void PeImage::TakeLoadedLayout()
{
    for (SectionEntry& entry : sections) entry.rawOffset = entry.virtualAddress;
    loadedLayout = true;
}
