// ZXBMP.dll as the Windows loader sees it: the exports found by name and by
// ordinal, the kernel's services bound by ordinal to the right functions of
// ZXKRN.dll, and requests that run through the loaded library.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "interface/entry.h"
#include "support/bmpBuilder.h"
#include "support/files.h"
#include "support/kernelTest.h"
#include "zxkrn.h"

namespace {

// Loads ZXBMP.dll through the Windows loader for each test and checks it from outside, by
// GetProcAddress and by reading the mapped image. One table pairs the library's export names with
// ordinals and another does so for the kernel, and a search through the second turns an imported
// ordinal back into a service name. The fixture sets the kernel up before the library and takes
// them down in the opposite order, so both stand through a test body. The last test runs real
// requests, passing the file information from one call to the next.
typedef int32_t(ZXAPI* DllMainFn)(void* module, uint32_t reason, void* reserved);
typedef int32_t(ZXAPI* RequestFn)(void* params);

// The name is the exact export string. The kernel's names carry the stdcall suffix with the size
// of the arguments: krnBitmapCreate@44 takes 44 bytes, or eleven 32-bit slots.
struct ExportCase {
    const char* name;
    uint16_t ordinal;
};
const ExportCase kExports[] = {
    {"DllMain", 1},
    {"fltInfo", 100},
    {"fltLoad", 101},
    {"fltSave", 102},
    {"fltDeletePage", 103},
};

// The kernel's services, under the names ZXKRN.dll exports them by.
// clang-format off
const ExportCase kServices[] = {
    {"krnBitmapAccess@4", 100},     {"krnBitmapAllocStorage@8", 101}, {"krnBitmapCreate@44", 116},
    {"krnBitmapFill@8", 123},       {"krnBitmapFree@4", 125},         {"krnBitmapSetPalette@12", 126},
    {"krnBitmapGetRow@16", 129},    {"krnPaletteFill@8", 131},        {"krnBitmapInit@20", 134},
    {"krnBitmapPutRow@16", 137},    {"krnBitmapRelease@4", 141},      {"krnFileClose@4", 188},
    {"krnFileOpen@12", 189},        {"krnFileRead@12", 190},          {"krnFileSeek@12", 191},
    {"krnFileWrite@12", 192},       {"krnGetServiceTable@4", 201},    {"krnMemAlloc@4", 282},
    {"krnMemFree@4", 283},
};
// clang-format on

FARPROC byOrdinal(HMODULE module, uint16_t ordinal)
{
    // The ordinal travels in the low word of the name pointer with a zero high word, which is how
    // GetProcAddress tells it from a string.
    return GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

// Null means that the ordinal is not in the table, which the import walk reports as a failure.
const char* serviceAt(uint16_t ordinal)
{
    for (const ExportCase& s : kServices)
        if (s.ordinal == ordinal)
            return s.name;
    return nullptr;
}

class Loader : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        module_ = LoadLibraryA("ZXBMP.dll");
        ASSERT_NE(module_, nullptr) << "LoadLibrary failed: " << GetLastError();
    }
    void TearDown() override
    {
        // googletest runs TearDown even when SetUp failed, so the handle may still be null here.
        if (module_ != nullptr)
            FreeLibrary(module_);
        KernelTest::TearDown();
    }
    RequestFn request(const char* name) { return (RequestFn)(void*)GetProcAddress(module_, name); }
    HMODULE module_ = nullptr;
};

std::string tempPath(const char* name)
{
    char dir[MAX_PATH];
    DWORD n = GetTempPathA(sizeof dir, dir);
    // GetTempPathA returns the length without the terminator, and its path ends in a backslash, so
    // the name can follow directly. The process id keeps simultaneous runs apart.
    return std::string(dir, n) + "zxbmp-loader-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}


// A 3 x 2 picture at 24 bits, bottom row first, each pixel distinct.
Bytes smallPicture()
{
    BmpFixture fixture{.width = 3, .height = 2, .bpp = 24};
    for (int row = 0; row < 2; ++row) {
        // Bytes go in as blue, green, red: pixel 2 of row 1 is 21, 102, 199.
        for (int x = 0; x < 3; ++x)
            appendBytes(fixture.pixels, bytesOf({10 * x + row, 100 + x, 200 - row}));
        appendBytes(fixture.pixels, bytesOf({0, 0, 0}));  // row padding to 12 bytes
    }
    return makeBmp(fixture);
}

}  // namespace

TEST_F(Loader, OrdinalsResolveToTheNamedExports)
{
    for (const ExportCase& c : kExports) {
        SCOPED_TRACE(c.name);
        FARPROC named = GetProcAddress(module_, c.name);
        ASSERT_NE(named, nullptr);
        // Swapped ordinals would still resolve, but to another function's address.
        EXPECT_EQ(byOrdinal(module_, c.ordinal), named);
    }
}

TEST_F(Loader, OrdinalsOutsideTheFiveResolveToNothing)
{
    // The exports span ordinals 1 to 103, so 2 to 99 is a gap inside the range and 104 is the
    // first past its end.
    for (uint16_t ordinal = 2; ordinal <= 99; ++ordinal) {
        SCOPED_TRACE(ordinal);
        EXPECT_EQ(byOrdinal(module_, ordinal), nullptr);
    }
    EXPECT_EQ(byOrdinal(module_, 104), nullptr);
}

TEST_F(Loader, DllMainAnswersOneForEveryReason)
{
    DllMainFn dllMain = (DllMainFn)(void*)GetProcAddress(module_, "DllMain");
    ASSERT_NE(dllMain, nullptr);
    // These are process detach, process attach, thread attach and thread detach. A zero answer to
    // process attach would make LoadLibrary fail.
    for (uint32_t reason = 0; reason <= 3; ++reason) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(dllMain(module_, reason, nullptr), 1);
    }
}

TEST_F(Loader, NullRequestIsRefusedByEachExportWithoutKernelCalls)
{
    for (const ExportCase& c : kExports) {
        // DllMain takes three arguments and does not fit RequestFn.
        if (c.ordinal == 1)
            continue;
        SCOPED_TRACE(c.name);
        // Drops the counts left by loading or by the export before, so that a count seen below
        // belongs to this call.
        zxkResetCalls();
        RequestFn fn = request(c.name);
        ASSERT_NE(fn, nullptr);
        EXPECT_EQ(fn(nullptr), FLT_ERR_PARAM);
        for (int32_t s = 0; s < ZXK_SERVICE_COUNT; ++s)
            EXPECT_EQ(zxkCalls((ZxkService)s), 0u) << "service " << s;
    }
}

// The kernel's services are exported at their ordinals and by name alike.
TEST_F(Loader, KernelServicesSitAtTheirOrdinals)
{
    HMODULE kernel = GetModuleHandleA("ZXKRN.dll");
    ASSERT_NE(kernel, nullptr);
    for (const ExportCase& s : kServices) {
        SCOPED_TRACE(s.name);
        FARPROC named = GetProcAddress(kernel, s.name);
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(byOrdinal(kernel, s.ordinal), named);
    }
}

// Walks the loaded module's import directory: ZXKRN.dll is imported by
// ordinal only, and each slot the loader filled holds the service that the
// ordinal names.
TEST_F(Loader, KernelImportsAreBoundByOrdinalToTheirServices)
{
    HMODULE kernel = GetModuleHandleA("ZXKRN.dll");
    ASSERT_NE(kernel, nullptr);
    // A module handle is the address the image is mapped at, so adding it to a relative address
    // from the headers gives a pointer. The 32-bit header types fit only a 32-bit library.
    const uint8_t* base = (const uint8_t*)module_;
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
    const IMAGE_NT_HEADERS32* nt = (const IMAGE_NT_HEADERS32*)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(dir.VirtualAddress, 0u);
    int kernelImports = 0;
    // The descriptor array states no length; a zeroed descriptor ends it.
    for (const IMAGE_IMPORT_DESCRIPTOR* d = (const IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        if (_stricmp((const char*)(base + d->Name), "ZXKRN.dll") != 0)
            continue;
        // Two parallel tables describe the imports: the lookup table keeps the ordinals, while the
        // loader has overwritten the other with addresses. They must advance together for an
        // address to be matched with its own ordinal.
        const IMAGE_THUNK_DATA32* lookup = (const IMAGE_THUNK_DATA32*)(base + d->OriginalFirstThunk);
        const IMAGE_THUNK_DATA32* bound = (const IMAGE_THUNK_DATA32*)(base + d->FirstThunk);
        for (; lookup->u1.Ordinal != 0; ++lookup, ++bound) {
            // Bit 31 marks an import by ordinal, with the number in the low 16 bits: 0x80000064 is
            // ordinal 100. With the bit clear the value locates a name, and the ordinal taken
            // below would mean nothing.
            ASSERT_TRUE(IMAGE_SNAP_BY_ORDINAL32(lookup->u1.Ordinal)) << "a kernel import by name";
            uint16_t ordinal = (uint16_t)IMAGE_ORDINAL32(lookup->u1.Ordinal);
            SCOPED_TRACE(ordinal);
            const char* name = serviceAt(ordinal);
            ASSERT_NE(name, nullptr) << "not a kernel service";
            EXPECT_EQ((uintptr_t)bound->u1.Function, (uintptr_t)GetProcAddress(kernel, name)) << name;
            ++kernelImports;
        }
    }
    // Without this, a library with no kernel imports would pass with nothing checked.
    EXPECT_GT(kernelImports, 0);
}

// Information, load, save and page deletion run through the loaded library
// on a small picture, reaching the kernel through the ordinal bindings.
TEST_F(Loader, RequestsRunThroughTheLoadedLibrary)
{
    std::string source = tempPath("source.bmp");
    std::string saved = tempPath("saved.bmp");
    writeFileBytes(source, smallPicture());

    FltFileInfo info{};
    FltLoadOptions options{};
    options.pageNumber = 1;
    FltInfoParams ask{};
    // fltInfo reads through a handle that the caller opens and closes; the load and the save below
    // take file names.
    ask.fileHandle = krnFileOpen(source.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
    ASSERT_NE(ask.fileHandle, -1);
    ask.fileInfo = &info;
    ask.loadOptions = &options;
    EXPECT_EQ(request("fltInfo")(&ask), FLT_SUCCESS);
    krnFileClose(ask.fileHandle);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.bitsPerPixel, 24);

    BitmapDesc bitmap{};
    ASSERT_EQ(zxkBitmapNew(&bitmap, 3, 2, 24), FLT_SUCCESS);
    FltLoadParams load{};
    load.fileName = source.c_str();
    load.bitmap = &bitmap;
    load.rowCallback = zxkRowSink;
    load.readBufferSize = 4096;
    load.fileInfo = &info;
    load.loadOptions = &options;
    EXPECT_EQ(request("fltLoad")(&load), FLT_SUCCESS);
    // Row 0 is the first row in the file, the bottom one, and starts with blue 10 * 0 + 0 = 0.
    // Byte 6 of row 1 is the blue of pixel 2: 10 * 2 + 1 = 21.
    EXPECT_EQ(zxkBitmapRow(&bitmap, 0)[0], 0);
    EXPECT_EQ(zxkBitmapRow(&bitmap, 1)[6], 21);

    FltSaveOptions saveOptions{};
    FltSaveParams save{};
    save.fileName = saved.c_str();
    save.bitmap = &bitmap;
    save.bitsPerPixel = 24;
    save.formatId = FMT_BMP;
    save.SaveRowsBegin = zxkSaveRowsBegin;
    save.SaveRowsGet = zxkSaveRowsGet;
    save.SaveRowsEnd = zxkSaveRowsEnd;
    save.saveOptions = &saveOptions;
    EXPECT_EQ(request("fltSave")(&save), FLT_SUCCESS);
    zxkBitmapDrop(&bitmap);
    Bytes original = smallPicture();
    Bytes written = readFileBytes(saved);
    ASSERT_EQ(written.size(), original.size());
    // The comparison starts past the 14-byte file header and the 40-byte header after it, and
    // covers both 12-byte rows, padding included.
    EXPECT_EQ(Bytes(written.begin() + 54, written.end()), Bytes(original.begin() + 54, original.end()))
        << "pixels differ after a load and a save";

    // Deleting page 1 of a two-page icon cuts its 16-byte directory entry.
    std::string icon = tempPath("two.ico");
    IconPageFixture page{
        .image = {.width = 1,
                  .height = 1,
                  .bpp = 24,
                  .pixels = bytesOf({1, 2, 3, 0}),
                  .andMask = bytesOf({0, 0, 0, 0})}};
    Bytes twoPages = makeIcon({.pages = {page, page}});
    writeFileBytes(icon, twoPages);
    FltDeletePageParams del{};
    del.fileName = icon.c_str();
    del.pageNumber = 1;
    EXPECT_EQ(request("fltDeletePage")(&del), FLT_SUCCESS);
    // A loss of 16 bytes is less than one page's image header, so the image data is not cut out
    // with the entry.
    EXPECT_EQ(readFileBytes(icon).size(), twoPages.size() - 16);

    DeleteFileA(icon.c_str());
    DeleteFileA(source.c_str());
    DeleteFileA(saved.c_str());
}
