// The registry calls as the system's programs make them: results, status codes, buffer sizes, case
// rules, recursive deletion and handles whose key went away.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_device.h"
#include "windows.h"
#include "winreg.h"

namespace {

// Copies the object's memory as it lies, so an integer goes in with the machine's own byte order:
// 0x2201 gives 01 22 00 00 on a little-endian machine, which is the form the query table below
// expects.
std::vector<BYTE> bytes_of(const void* data, size_t size)
{
    auto* p = static_cast<const BYTE*>(data);
    return std::vector<BYTE>(p, p + size);
}

// The terminator is part of the stored data and counts in its size: "Mass Storage" has 12
// characters, so the value takes (12 + 1) * 2 = 26 bytes. The size checks for REG_SZ values rest
// on this.
std::vector<BYTE> sz(std::u16string_view text)
{
    std::u16string with_nul(text);
    with_nul += u'\0';
    return bytes_of(with_nul.data(), with_nul.size() * 2);
}

// The caller owns the returned handle and has to close it. A failed create is reported with
// EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value, so the
// test carries on with whatever handle came back.
HKEY create(HKEY base, const WCHAR* path, DWORD* disposition = nullptr)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(base, path, 0, nullptr, 0, 0, nullptr, &key, disposition), ERROR_SUCCESS);
    return key;
}

// The ASSERT leaves only this helper, not the test that called it, so the test still runs on after
// a failed write. An empty vector gives a size of 0, and its data pointer may then be null.
void set(HKEY key, const WCHAR* name, DWORD type, const std::vector<BYTE>& data)
{
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, data.data(), DWORD(data.size())), ERROR_SUCCESS);
}

void set_dword(HKEY key, const WCHAR* name, DWORD value) { set(key, name, REG_DWORD, bytes_of(&value, 4)); }

// One row of a status table. The call is stored rather than made, so building the table touches
// nothing, and the lambdas see captured variables as they are when the row runs.
struct Case {
    const char* what;
    std::function<LONG()> call;
    LONG expected;
};

// Rows run strictly in table order and a failed row doesn't stop the later ones. Some tables
// depend on that order, such as a delete followed by a query that must no longer find the value.
void run_cases(const std::vector<Case>& cases)
{
    for (size_t i = 0; i < cases.size(); ++i) {
        LONG actual = cases[i].call();
        EXPECT_EQ(actual, cases[i].expected) << "case " << i << ": " << cases[i].what;
    }
}

} // namespace

TEST(RegistryApi, OpenAndCreateResults)
{
    DWORD disposition = 0;
    // Four levels are made by one call. The handle stays open through the table below, where it
    // serves as the base for relative opens, and is closed at the end of the test.
    HKEY created = create(HKEY_LOCAL_MACHINE, u"Api\\Open\\Deep\\Key", &disposition);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    // The same path in other letter case has to reach the existing key, so the disposition changes
    // from created to opened. Only this second handle is closed here.
    RegCloseKey(create(HKEY_LOCAL_MACHINE, u"api\\OPEN\\deep\\key", &disposition));
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    // Creating below an existing key makes only the missing part.
    RegCloseKey(create(HKEY_LOCAL_MACHINE, u"Api\\Open\\Deep\\Key\\Leaf", &disposition));
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));

    // Opened and closed at once to get a handle value that was valid and no longer is. The rows
    // that expect ERROR_INVALID_HANDLE for it also need that value not to be in use again for a
    // key opened since.
    HKEY closed = create(HKEY_LOCAL_MACHINE, u"Api\\Open");
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    // The two lengths on either side of the limit for a single key name: 256 characters are
    // refused as a bad parameter, while 255 are accepted and merely not found until the key is
    // created after the table.
    std::u16string too_long(256, u'x');
    std::u16string longest(255, u'y');
    HKEY out = nullptr;
    // Closes what it opens, so the rows leak no handles. On failure it also checks that the result
    // is still null, which means a failing open must not hand back a handle.
    auto open = [&](HKEY base, const WCHAR* path) {
        HKEY key = nullptr;
        LONG status = RegOpenKeyExW(base, path, 0, KEY_READ, &key);
        if (status == ERROR_SUCCESS)
            RegCloseKey(key);
        else
            EXPECT_EQ(key, nullptr);
        return status;
    };
    // The 255-character name must not exist yet when its row runs, and "close twice" needs the
    // handle closed above. Closing a hive succeeds, and later calls go on using the same hive
    // handle.
    run_cases({
        { "existing path", [&] { return open(HKEY_LOCAL_MACHINE, u"Api\\Open\\Deep\\Key"); }, ERROR_SUCCESS },
        { "other case", [&] { return open(HKEY_LOCAL_MACHINE, u"API\\open\\DEEP\\kEY"); }, ERROR_SUCCESS },
        { "relative to an open key", [&] { return open(created, u"Leaf"); }, ERROR_SUCCESS },
        { "surplus backslashes", [&] { return open(HKEY_LOCAL_MACHINE, u"\\Api\\\\Open\\"); }, ERROR_SUCCESS },
        { "NULL subkey reopens the key", [&] { return open(created, nullptr); }, ERROR_SUCCESS },
        { "empty subkey of a hive", [&] { return open(HKEY_LOCAL_MACHINE, u""); }, ERROR_SUCCESS },
        { "missing leaf", [&] { return open(HKEY_LOCAL_MACHINE, u"Api\\Open\\Nope"); }, ERROR_FILE_NOT_FOUND },
        { "missing middle", [&] { return open(HKEY_LOCAL_MACHINE, u"Api\\Nope\\Deep"); }, ERROR_FILE_NOT_FOUND },
        { "other hive", [&] { return open(HKEY_CURRENT_USER, u"Api\\Open"); }, ERROR_FILE_NOT_FOUND },
        { "name of 256", [&] { return open(HKEY_LOCAL_MACHINE, too_long.c_str()); }, ERROR_INVALID_PARAMETER },
        { "name of 255 (missing)", [&] { return open(HKEY_LOCAL_MACHINE, longest.c_str()); }, ERROR_FILE_NOT_FOUND },
        { "closed handle", [&] { return open(closed, u"Deep"); }, ERROR_INVALID_HANDLE },
        { "kernel-style handle", [&] { return open(reinterpret_cast<HKEY>(4), u"Deep"); }, ERROR_INVALID_HANDLE },
        { "null handle", [&] { return open(nullptr, u"Api"); }, ERROR_INVALID_HANDLE },
        { "no result pointer", [&] { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Api", 0, 0, nullptr); },
            ERROR_INVALID_PARAMETER },
        { "create with no result pointer",
            [&] { return RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Api\\X", 0, nullptr, 0, 0, nullptr, nullptr, nullptr); },
            ERROR_INVALID_PARAMETER },
        { "create under a closed handle",
            [&] { return RegCreateKeyExW(closed, u"X", 0, nullptr, 0, 0, nullptr, &out, nullptr); }, ERROR_INVALID_HANDLE },
        { "create a name of 256",
            [&] { return RegCreateKeyExW(HKEY_LOCAL_MACHINE, too_long.c_str(), 0, nullptr, 0, 0, nullptr, &out, nullptr); },
            ERROR_INVALID_PARAMETER },
        { "close twice", [&] { return RegCloseKey(closed); }, ERROR_INVALID_HANDLE },
        { "close a hive", [&] { return RegCloseKey(HKEY_LOCAL_MACHINE); }, ERROR_SUCCESS },
    });
    // The 255-character name is a legal key.
    RegCloseKey(create(HKEY_LOCAL_MACHINE, longest.c_str()));
    // HKEY_LOCAL_MACHINE was passed to RegCloseKey in the table, so this also shows that closing a
    // hive handle leaves it usable.
    EXPECT_EQ(open(HKEY_LOCAL_MACHINE, longest.c_str()), ERROR_SUCCESS);
    RegCloseKey(created);
}

TEST(RegistryApi, QueryValueSizesAndTypes)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, u"Drivers\\USB\\FunctionDrivers\\Mass_Storage_Class");
    set_dword(key, u"idProduct", 0x2201);
    set(key, u"FriendlyName", REG_SZ, sz(u"Mass Storage"));
    set(key, u"Blob", REG_BINARY, { 1, 2, 3, 4, 5 });
    set(key, u"Empty", REG_BINARY, {});
    set(key, nullptr, REG_SZ, sz(u"default"));
    // The length is given explicitly because the text holds embedded NULs, and without it the
    // string would end after "one". The 9 characters are 3 + 1 + 3 + 1 plus the final list
    // terminator, so the value takes 18 bytes.
    std::u16string multi(u"one\0two\0\0", 9);
    set(key, u"List", REG_MULTI_SZ, bytes_of(multi.data(), multi.size() * 2));
    set(key, u"Odd", 0x1234, { 9 });

    // One query with the type and size expected afterwards. These are checked on failure too,
    // since a short buffer must still report the real type and the full size.
    struct QueryCase {
        const WCHAR* name;
        DWORD buffer;            // bytes offered; ~0u: no data buffer (size query)
        LONG expected;
        DWORD expected_type;
        // After success this is the stored size, after ERROR_MORE_DATA the size needed, and after
        // ERROR_FILE_NOT_FOUND the number passed in, unchanged: the "Missing" row offers 64 and
        // expects 64.
        DWORD expected_size;
        std::vector<BYTE> expected_data;
    };
    // The sizes sit on both sides of the boundary: "FriendlyName" needs 26 bytes, so 26 succeeds
    // and 25 gives ERROR_MORE_DATA with 26 reported. The empty name and a null name both reach the
    // default value, and the type 0x1234 comes back as it was stored.
    std::vector<QueryCase> cases = {
        { u"idProduct", 4, ERROR_SUCCESS, REG_DWORD, 4, { 0x01, 0x22, 0, 0 } },
        { u"IDPRODUCT", 64, ERROR_SUCCESS, REG_DWORD, 4, { 0x01, 0x22, 0, 0 } },
        { u"idProduct", 3, ERROR_MORE_DATA, REG_DWORD, 4, {} },
        { u"idProduct", ~0u, ERROR_SUCCESS, REG_DWORD, 4, {} },
        { u"FriendlyName", 26, ERROR_SUCCESS, REG_SZ, 26, sz(u"Mass Storage") },
        { u"friendlyname", 25, ERROR_MORE_DATA, REG_SZ, 26, {} },
        { u"Blob", 0, ERROR_MORE_DATA, REG_BINARY, 5, {} },
        { u"Blob", 5, ERROR_SUCCESS, REG_BINARY, 5, { 1, 2, 3, 4, 5 } },
        { u"Empty", 0, ERROR_SUCCESS, REG_BINARY, 0, {} },
        { u"", 16, ERROR_SUCCESS, REG_SZ, 16, sz(u"default") },
        { nullptr, ~0u, ERROR_SUCCESS, REG_SZ, 16, {} },
        { u"List", 20, ERROR_SUCCESS, REG_MULTI_SZ, 18, bytes_of(multi.data(), 18) },
        { u"Odd", 1, ERROR_SUCCESS, 0x1234, 1, { 9 } },
        { u"Missing", 64, ERROR_FILE_NOT_FOUND, 0xAAAA, 64, {} },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto& c = cases[i];
        // The fill pattern makes any write visible. The buffer is 64 bytes, the largest size a row
        // offers, so no row claims more room than there is.
        std::vector<BYTE> buffer(64, 0xCD);
        // A marker rather than a real type: the "Missing" row expects it back, which shows that a
        // failed lookup leaves the type alone.
        DWORD type = 0xAAAA;
        // A size query passes a null buffer and succeeds. That differs from a real buffer of 0
        // bytes, for which the "Blob" row expects ERROR_MORE_DATA.
        DWORD size = c.buffer == ~0u ? 0 : c.buffer;
        LONG status = RegQueryValueExW(key, c.name, nullptr, &type, c.buffer == ~0u ? nullptr : buffer.data(), &size);
        EXPECT_EQ(status, c.expected) << "case " << i;
        EXPECT_EQ(type, c.expected_type) << "case " << i;
        EXPECT_EQ(size, c.expected_size) << "case " << i;
        // Only now does size say how many bytes were written. A size query also succeeds, but its
        // buffer was never passed and still holds the fill pattern.
        if (status == ERROR_SUCCESS && c.buffer != ~0u) {
            EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + size), c.expected_data) << "case " << i;
        }
        if (status == ERROR_MORE_DATA) {
            EXPECT_EQ(buffer, std::vector<BYTE>(64, 0xCD)) << "case " << i << ": a short buffer is left alone";
        }
    }

    DWORD size = 4;
    // Left without a value, because both calls that receive it are expected to fail on their other
    // arguments.
    BYTE data[4];
    // The order matters: "Blob" and the default value are deleted first and then looked up again.
    // The default value is deleted by a null name and queried by an empty one, so both spellings
    // must mean the same value.
    run_cases({
        { "data without a size", [&] { return RegQueryValueExW(key, u"idProduct", nullptr, nullptr, data, nullptr); },
            ERROR_INVALID_PARAMETER },
        { "reserved not NULL", [&] { return RegQueryValueExW(key, u"idProduct", &size, nullptr, nullptr, nullptr); },
            ERROR_INVALID_PARAMETER },
        { "existence only", [&] { return RegQueryValueExW(key, u"idProduct", nullptr, nullptr, nullptr, nullptr); },
            ERROR_SUCCESS },
        { "set with no data but a size", [&] { return RegSetValueExW(key, u"X", 0, REG_BINARY, nullptr, 4); },
            ERROR_INVALID_PARAMETER },
        { "delete a missing value", [&] { return RegDeleteValueW(key, u"Missing"); }, ERROR_FILE_NOT_FOUND },
        { "delete ignoring case", [&] { return RegDeleteValueW(key, u"BLOB"); }, ERROR_SUCCESS },
        { "deleted value is gone", [&] { return RegQueryValueExW(key, u"Blob", nullptr, nullptr, nullptr, nullptr); },
            ERROR_FILE_NOT_FOUND },
        { "delete the default value", [&] { return RegDeleteValueW(key, nullptr); }, ERROR_SUCCESS },
        { "default value is gone", [&] { return RegQueryValueExW(key, u"", nullptr, nullptr, nullptr, nullptr); },
            ERROR_FILE_NOT_FOUND },
        { "query through a hive handle", [&] { return RegQueryValueExW(HKEY_LOCAL_MACHINE, u"idProduct", nullptr, nullptr, nullptr, nullptr); },
            ERROR_FILE_NOT_FOUND },
        { "set through a bad handle", [&] { return RegSetValueExW(reinterpret_cast<HKEY>(0x40000104), u"X", 0, REG_DWORD, data, 4); },
            ERROR_INVALID_HANDLE },
    });
    RegCloseKey(key);
}

TEST(RegistryApi, OverwritingKeepsTheFirstSpellingAndPlace)
{
    // The third write names "UseBattery" in other letter case and with another type. It has to
    // replace type and data in place, without adding a value, changing the stored spelling or
    // moving it behind "UseExt".
    HKEY key = create(HKEY_CURRENT_USER, u"ControlPanel\\Backlight");
    set_dword(key, u"UseBattery", 30);
    set_dword(key, u"UseExt", 60);
    set(key, u"USEBATTERY", REG_SZ, sz(u"x"));

    WCHAR name[32];
    DWORD length = 32;
    DWORD type = 0;
    // The length goes in as the room in characters, terminator included, and comes back without
    // the terminator: 32 in, 10 out for "UseBattery".
    ASSERT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, length), u"UseBattery");
    EXPECT_EQ(type, DWORD(REG_SZ));
    // Has to be set again before each call, because the previous one replaced the capacity with
    // the length of the name it returned.
    length = 32;
    ASSERT_EQ(RegEnumValueW(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, length), u"UseExt");
    RegCloseKey(key);
}

TEST(RegistryApi, EnumerationOrderEndAndShortBuffers)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, u"Api\\Enum");
    // Subkeys come back sorted without regard to case; values in the order they were first set.
    for (auto* name : { u"delta", u"Bravo", u"alpha", u"Charlie" })
        RegCloseKey(create(key, name));
    set(key, u"zulu", REG_BINARY, { 1, 2, 3 });
    // Set after "zulu" although it sorts before it, so index 0 being "zulu" shows that values
    // aren't sorted. The value rows below rely on this: index 0 has a 4-character name and 3
    // bytes, index 1 has 5 characters and 4 bytes.
    set_dword(key, u"Alpha", 7);

    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[64];
        DWORD length = 64;
        // Starts with a character that isn't NUL, so the check for an empty class name passes only
        // if the call really wrote a terminator.
        WCHAR cls[4] = { u'?' };
        DWORD cls_length = 4;
        FILETIME written { 0, 0 };
        LONG status = RegEnumKeyExW(key, i, name, &length, nullptr, cls, &cls_length, &written);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(length, std::u16string(name).size());
        EXPECT_EQ(cls_length, 0u);
        EXPECT_EQ(cls[0], 0);
        // The high half of a FILETIME goes up by one about every 429 seconds from the year 1601,
        // so a present-day write time can't have it at zero. Zero would mean the field wasn't
        // filled in.
        EXPECT_NE(written.dwHighDateTime, 0u);
        names.emplace_back(name, length);
    }
    // Plain character order would put "Bravo" and "Charlie" before "alpha", since capitals have
    // lower codes. This order holds only if case is ignored when sorting, while the names keep
    // their spelling.
    EXPECT_EQ(names, (std::vector<std::u16string> { u"alpha", u"Bravo", u"Charlie", u"delta" }));

    WCHAR name[16];
    DWORD length = 0;
    BYTE data[8];
    DWORD size = 0;
    DWORD type = 0;
    // Writes the capacity into the shared length before the call, so that the loop below can check
    // what the call left there.
    auto enum_key = [&](DWORD index, DWORD capacity) {
        length = capacity;
        return RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    };
    // Resets all the shared outputs for each row. Without data it passes a null buffer but still a
    // size pointer, which asks only for the size.
    auto enum_value = [&](DWORD index, DWORD name_capacity, DWORD data_capacity, bool with_data = true) {
        length = name_capacity;
        size = data_capacity;
        type = 0;
        return RegEnumValueW(key, index, name, &length, nullptr, &type, with_data ? data : nullptr, &size);
    };
    struct EnumCase {
        const char* what;
        std::function<LONG()> call;
        LONG expected;
        DWORD expected_length; // *lpcchName after the call
        DWORD expected_size;   // *lpcbData after the call (values only)
    };
    // Capacities count the terminator and results don't: "Charlie" needs 8 and reports 7. For a
    // value, a short name buffer leaves the data size as passed, 8, while a short data buffer
    // reports the 3 bytes needed. The last row sets no length itself and expects the 16 left by
    // the row before it, so those two must stay together.
    std::vector<EnumCase> cases = {
        { "key name fits exactly", [&] { return enum_key(2, 8); }, ERROR_SUCCESS, 7, 0 },
        { "key name one short", [&] { return enum_key(2, 7); }, ERROR_MORE_DATA, 7, 0 },
        { "key past the end", [&] { return enum_key(4, 16); }, ERROR_NO_MORE_ITEMS, 16, 0 },
        { "value fits", [&] { return enum_value(0, 5, 8); }, ERROR_SUCCESS, 4, 3 },
        { "value name one short", [&] { return enum_value(0, 4, 8); }, ERROR_MORE_DATA, 4, 8 },
        { "value data short", [&] { return enum_value(0, 16, 2); }, ERROR_MORE_DATA, 4, 3 },
        { "value size only", [&] { return enum_value(1, 16, 0, false); }, ERROR_SUCCESS, 5, 4 },
        { "value past the end", [&] { return enum_value(2, 16, 8); }, ERROR_NO_MORE_ITEMS, 16, 8 },
        { "no name buffer", [&] { return RegEnumValueW(key, 0, nullptr, &length, nullptr, nullptr, nullptr, nullptr); },
            ERROR_INVALID_PARAMETER, 16, 8 },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        LONG status = cases[i].call();
        EXPECT_EQ(status, cases[i].expected) << "case " << i << ": " << cases[i].what;
        EXPECT_EQ(length, cases[i].expected_length) << "case " << i << ": " << cases[i].what;
        // The text of the row decides whether the size is checked. A new value row must begin with
        // "value", or its expected size is ignored; key rows never pass the size to the call.
        if (std::string_view(cases[i].what).starts_with("value")) {
            EXPECT_EQ(size, cases[i].expected_size) << "case " << i << ": " << cases[i].what;
        }
    }

    // The class length and the security size start at 9, so the zeros expected below must have
    // been written by the call.
    DWORD subkeys = 0, max_subkey = 0, values = 0, max_value_name = 0, max_value_data = 0, max_class = 9, security = 9;
    FILETIME written { 0, 0 };
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &max_subkey, &max_class, &values,
                  &max_value_name, &max_value_data, &security, &written),
        ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 4u);
    EXPECT_EQ(max_subkey, 7u); // "Charlie"
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(max_value_name, 5u); // "Alpha"
    EXPECT_EQ(max_value_data, 4u);
    EXPECT_EQ(max_class, 0u);
    EXPECT_EQ(security, 0u);
    EXPECT_NE(written.dwHighDateTime, 0u);
    // The fourth argument is the reserved one and has to be null. Any pointer there, here that of
    // values, makes the call fail.
    EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr),
        ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST(RegistryApi, HivesAreSeparate)
{
    // The same path is made in three hives, but "v" is written in only two, with different
    // numbers. A shared store would show up as a wrong number or as "v" being found through the
    // third handle.
    HKEY lm = create(HKEY_LOCAL_MACHINE, u"Shared\\Name");
    HKEY cu = create(HKEY_CURRENT_USER, u"Shared\\Name");
    HKEY cr = create(HKEY_CLASSES_ROOT, u"Shared\\Name");
    set_dword(lm, u"v", 1);
    set_dword(cu, u"v", 2);
    for (auto [key, expected] : { std::pair { lm, 1u }, std::pair { cu, 2u } }) {
        DWORD value = 0, size = 4;
        EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
        EXPECT_EQ(value, expected);
    }
    EXPECT_EQ(RegQueryValueExW(cr, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    for (auto key : { lm, cu, cr })
        RegCloseKey(key);
}

TEST(RegistryApi, DeleteKeyTakesEverythingBelowAndStaleHandlesSayDeleted)
{
    // Two handles stay open across the deletion, one on the deleted key itself and one three
    // levels below it. The sibling key shows later that the deletion didn't spread sideways.
    HKEY config = create(HKEY_LOCAL_MACHINE, u"TAVRO\\CONFIG");
    HKEY deep = create(config, u"Step\\Sub\\Leaf");
    set_dword(config, u"State", 3);
    set_dword(deep, u"Value", 1);
    HKEY sibling = create(HKEY_LOCAL_MACHINE, u"TAVRO\\OEMSTRINGS");
    set(sibling, u"OEMBuildVersion", REG_SZ, sz(u"1.02"));

    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"tavro\\config"), ERROR_SUCCESS);

    HKEY reopened = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"TAVRO\\CONFIG", 0, 0, &reopened), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"TAVRO\\CONFIG\\Step\\Sub", 0, 0, &reopened), ERROR_FILE_NOT_FOUND);
    // A key of the same name made afterwards is another key: the old handles stay stale.
    HKEY recreated = create(HKEY_LOCAL_MACHINE, u"TAVRO\\CONFIG\\Step\\Sub\\Leaf");
    // The new key has the old path and a value of the same name. A stale handle that was looked up
    // by path would find this 2 instead of reporting the deletion.
    set_dword(recreated, u"Value", 2);

    WCHAR name[16];
    DWORD length = 16;
    DWORD dword = 1;
    HKEY out = nullptr;
    // The deleted state has to be noticed before the value name is looked up: config never had
    // "Value", yet its query expects ERROR_KEY_DELETED, not ERROR_FILE_NOT_FOUND. Closing still
    // succeeds and comes last, since the other rows need the handle open.
    for (HKEY stale : { config, deep }) {
        run_cases({
            { "query", [&] { return RegQueryValueExW(stale, u"Value", nullptr, nullptr, nullptr, nullptr); }, ERROR_KEY_DELETED },
            { "set", [&] { return RegSetValueExW(stale, u"Value", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dword), 4); },
                ERROR_KEY_DELETED },
            { "delete value", [&] { return RegDeleteValueW(stale, u"Value"); }, ERROR_KEY_DELETED },
            { "enum keys", [&] { return RegEnumKeyExW(stale, 0, name, &length, nullptr, nullptr, nullptr, nullptr); },
                ERROR_KEY_DELETED },
            { "enum values", [&] { return RegEnumValueW(stale, 0, name, &length, nullptr, nullptr, nullptr, nullptr); },
                ERROR_KEY_DELETED },
            { "info", [&] { return RegQueryInfoKeyW(stale, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
                ERROR_KEY_DELETED },
            { "open below", [&] { return RegOpenKeyExW(stale, nullptr, 0, 0, &out); }, ERROR_KEY_DELETED },
            { "create below", [&] { return RegCreateKeyExW(stale, u"New", 0, nullptr, 0, 0, nullptr, &out, nullptr); },
                ERROR_KEY_DELETED },
            { "delete below", [&] { return RegDeleteKeyW(stale, u"Sub"); }, ERROR_KEY_DELETED },
            { "flush", [&] { return RegFlushKey(stale); }, ERROR_KEY_DELETED },
            { "close", [&] { return RegCloseKey(stale); }, ERROR_SUCCESS },
        });
    }

    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(sibling, u"OEMBuildVersion", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // A null subkey is a bad parameter, but an empty one means the key behind the handle: allowed
    // for an ordinary key, refused for a hive. Deleting through recreated leaves that handle
    // stale, and it still has to be closed afterwards.
    run_cases({
        { "missing key", [&] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"TAVRO\\Nothing"); }, ERROR_FILE_NOT_FOUND },
        { "NULL subkey", [&] { return RegDeleteKeyW(sibling, nullptr); }, ERROR_INVALID_PARAMETER },
        { "a hive", [&] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""); }, ERROR_ACCESS_DENIED },
        { "the open key itself", [&] { return RegDeleteKeyW(recreated, u""); }, ERROR_SUCCESS },
        { "through a bad handle", [&] { return RegDeleteKeyW(nullptr, u"TAVRO"); }, ERROR_INVALID_HANDLE },
        { "flush a live key", [&] { return RegFlushKey(sibling); }, ERROR_SUCCESS },
    });
    RegCloseKey(recreated);
    RegCloseKey(sibling);
}

TEST(RegistryApi, DeletesATreeDeeperThanAnyCascadeLimit)
{
    // Ends up with 1,100 nested keys named "k" in a path of 8 + 2 * 1100 = 2,208 characters. The
    // limit of 255 applies to each name, not to the path as a whole.
    std::u16string path = u"Api\\Deep";
    for (int i = 0; i < 1100; ++i)
        path += u"\\k";
    HKEY leaf = create(HKEY_LOCAL_MACHINE, path.c_str());
    set_dword(leaf, u"v", 1);
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Api\\Deep"), ERROR_SUCCESS);
    // The handle belongs to the deepest key, so this fails if the deletion stops part of the way
    // down.
    EXPECT_EQ(RegQueryValueExW(leaf, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Api\\Deep", 0, 0, &gone), ERROR_FILE_NOT_FOUND);
    RegCloseKey(leaf);
}

TEST(RegistryApi, NamesOutsideAsciiFoldToo)
{
    // The key is created in upper case and opened below in lower case, and its value is treated
    // the same way with accented letters. Folding only A to Z would miss both.
    HKEY key = create(HKEY_LOCAL_MACHINE, u"Api\\\u041F\u0420\u0418\u0412\u0415\u0422"); // Cyrillic upper case
    set_dword(key, u"\u00C9T\u00C9", 5);
    HKEY other = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"api\\\u043F\u0440\u0438\u0432\u0435\u0442", 0, 0, &other), ERROR_SUCCESS);
    DWORD value = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(other, u"\u00E9t\u00E9", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(value, 5u);
    RegCloseKey(other);
    RegCloseKey(key);
}
