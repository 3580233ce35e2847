// Fuzz target: the registry's text form, as `devsim reg import` reads it. The input is a .reg file
// applied to a throwaway device's registry. An import either fails whole or applies; after one that
// applied, the registry's export must import again and export to the same text (what export writes,
// import reads back), and nothing may change outside the device.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_device.h"
#include "host/registry.h"

namespace {

const char* const k_hives[] = { "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT", "HKEY_USERS" };

// Empties every hive, so that one input's keys do not weigh on the next.
void clear_registry()
{
    for (const char* hive : k_hives) {
        auto listing = host::registry::list(hive);
        if (listing.is_error())
            continue;
        for (auto& subkey : listing.value().subkeys)
            (void)host::registry::delete_key(std::string(hive) + "\\" + subkey);
        for (auto& value : listing.value().values)
            (void)host::registry::delete_value(hive, value.name);
    }
}

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    fprintf(stderr, "fuzz: %s\n%s\n", what, detail.c_str());
    abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzdev::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzdev::initialize();
    clear_registry();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!host::registry::import_text(text).is_error()) {
        auto first = host::registry::export_text();
        if (first.is_error())
            fail("the imported registry cannot be exported", first.error().describe());
        clear_registry();
        if (auto again = host::registry::import_text(first.value()); again.is_error())
            fail("an export does not import", again.error().describe() + "\n" + first.value());
        auto second = host::registry::export_text();
        if (second.is_error() || second.value() != first.value())
            fail("an export imported again exports differently", first.value());
    }
    fuzzdev::check_confinement();
    return 0;
}
