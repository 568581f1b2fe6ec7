/*
 * Reads the version resource of a DLL or a program as Windows does
 * (GetFileVersionInfoW) and checks it, walking the raw block so that extra
 * or misnamed tables show up too:
 *
 *   orvi-version-check DLL
 *   orvi-version-check EXE orvi-host.exe
 *
 * Expected: FILEVERSION and PRODUCTVERSION the project's version
 * (ORVI_VERSION_MAJOR ... _TWEAK, given by the build), VOS_NT_WINDOWS32,
 * exactly one string table "040904b0". The DLL: VFT_DLL, FileVersion and
 * ProductVersion those four numbers as "MAJOR, MINOR, PATCH, TWEAK", as its
 * resource has always given them, OriginalFilename orvi-odbc.dll.
 * orvi-host.exe: VFT_APP, the strings the release's version as people read
 * it, "MAJOR.MINOR.PATCH" (as --version says), OriginalFilename
 * orvi-host.exe.
 */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static int failures = 0;

#define CHECK(condition)                                                   \
    do {                                                                   \
        if (!(condition)) {                                                \
            printf("FAILED: %s:%d: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

/* One node of the resource tree: a header (length, value length, type), a
   key, a value and children, each part aligned to 4 bytes. */
typedef struct Node {
    const BYTE* start;
    const BYTE* end;
    const WCHAR* key;
    const BYTE* value;
    DWORD valueBytes;
    const BYTE* children;
} Node;

static const BYTE* Align(const BYTE* base, const BYTE* p) {
    return base + (((size_t)(p - base) + 3u) & ~(size_t)3u);
}

static const BYTE* blockBase;

static int ReadNode(const BYTE* at, const BYTE* limit, Node* node) {
    WORD length;
    WORD valueLength;
    WORD type;
    if (at + 6 > limit)
        return 0;
    memcpy(&length, at, 2);
    memcpy(&valueLength, at + 2, 2);
    memcpy(&type, at + 4, 2);
    if (length < 6 || at + length > limit)
        return 0;
    node->start = at;
    node->end = at + length;
    node->key = (const WCHAR*)(at + 6);
    node->value = Align(blockBase, at + 6 + (wcslen(node->key) + 1) * sizeof(WCHAR));
    /* Text values count characters, binary ones bytes. */
    node->valueBytes = type == 1 ? valueLength * (DWORD)sizeof(WCHAR) : valueLength;
    node->children = Align(blockBase, node->value + node->valueBytes);
    return 1;
}

/* Calls visit for each child of parent; returns the number of children. */
static int ForEachChild(const Node* parent, void (*visit)(const Node*)) {
    const BYTE* at = parent->children;
    int count = 0;
    Node child;
    while (at < parent->end && ReadNode(at, parent->end, &child)) {
        ++count;
        if (visit != NULL)
            visit(&child);
        at = Align(blockBase, child.end);
    }
    return count;
}

/* "MAJOR, MINOR, PATCH, TWEAK" or "MAJOR.MINOR.PATCH", and the file name,
   set in main. */
static WCHAR versionText[64];
static const WCHAR* originalName = L"orvi-odbc.dll";

static int stringTables;
static int versionStrings;

static void CheckString(const Node* string) {
    const WCHAR* text = (const WCHAR*)string->value;
    if (wcscmp(string->key, L"FileVersion") == 0 || wcscmp(string->key, L"ProductVersion") == 0) {
        ++versionStrings;
        if (wcscmp(text, versionText) != 0) {
            printf("FAILED: %ls is \"%ls\"\n", string->key, text);
            ++failures;
        }
    }
    if (wcscmp(string->key, L"OriginalFilename") == 0) {
        ++versionStrings;
        if (wcscmp(text, originalName) != 0) {
            printf("FAILED: OriginalFilename is \"%ls\"\n", text);
            ++failures;
        }
    }
}

static void CheckStringTable(const Node* table) {
    ++stringTables;
    if (wcscmp(table->key, L"040904b0") != 0) {
        printf("FAILED: a string table \"%ls\"\n", table->key);
        ++failures;
    }
    ForEachChild(table, CheckString);
}

static int stringFileInfos;

static void CheckTopChild(const Node* child) {
    if (wcscmp(child->key, L"StringFileInfo") == 0) {
        ++stringFileInfos;
        ForEachChild(child, CheckStringTable);
    } else if (wcscmp(child->key, L"VarFileInfo") != 0) {
        printf("FAILED: unexpected block \"%ls\"\n", child->key);
        ++failures;
    }
}

static BYTE block[1 << 16];

int main(int argc, char** argv) {
    WCHAR path[MAX_PATH];
    DWORD ignored = 0;
    DWORD size;
    Node root;
    VS_FIXEDFILEINFO fixed;
    const DWORD versionMS = ((DWORD)ORVI_VERSION_MAJOR << 16) | ORVI_VERSION_MINOR;
    const DWORD versionLS = ((DWORD)ORVI_VERSION_PATCH << 16) | ORVI_VERSION_TWEAK;
    const int program = argc == 3 && strcmp(argv[2], "orvi-host.exe") == 0;
    if (program) {
        originalName = L"orvi-host.exe";
        _snwprintf(versionText, sizeof versionText / sizeof versionText[0] - 1, L"%d.%d.%d",
                   ORVI_VERSION_MAJOR, ORVI_VERSION_MINOR, ORVI_VERSION_PATCH);
    } else {
        _snwprintf(versionText, sizeof versionText / sizeof versionText[0] - 1, L"%d, %d, %d, %d",
                   ORVI_VERSION_MAJOR, ORVI_VERSION_MINOR, ORVI_VERSION_PATCH, ORVI_VERSION_TWEAK);
    }
    if ((argc != 2 && !program) ||
        MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH) == 0) {
        fputs("usage: orvi-version-check DLL | orvi-version-check EXE orvi-host.exe\n", stderr);
        return 2;
    }
    size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0 || size > sizeof block || !GetFileVersionInfoW(path, 0, size, block)) {
        printf("FAILED: no version resource in %s\n", argv[1]);
        return 1;
    }
    blockBase = block;
    if (!ReadNode(block, block + size, &root) || wcscmp(root.key, L"VS_VERSION_INFO") != 0 ||
        root.valueBytes != sizeof fixed) {
        printf("FAILED: the version block does not begin with VS_VERSION_INFO\n");
        return 1;
    }
    memcpy(&fixed, root.value, sizeof fixed);
    CHECK(fixed.dwSignature == 0xFEEF04BDu);
    CHECK(fixed.dwFileVersionMS == versionMS && fixed.dwFileVersionLS == versionLS);
    CHECK(fixed.dwProductVersionMS == versionMS && fixed.dwProductVersionLS == versionLS);
    CHECK(fixed.dwFileOS == VOS_NT_WINDOWS32);
    CHECK(fixed.dwFileType == (program ? VFT_APP : VFT_DLL));

    ForEachChild(&root, CheckTopChild);
    CHECK(stringFileInfos == 1);
    CHECK(stringTables == 1);
    CHECK(versionStrings == 3);

    /* And as a program would ask for it. */
    {
        WCHAR* text = NULL;
        UINT length = 0;
        CHECK(VerQueryValueW(block, L"\\StringFileInfo\\040904b0\\OriginalFilename", (LPVOID*)&text,
                             &length) &&
              text != NULL && wcscmp(text, originalName) == 0);
    }
    if (failures == 0)
        printf("%s: version resource as expected\n", argv[1]);
    return failures == 0 ? 0 : 1;
}
