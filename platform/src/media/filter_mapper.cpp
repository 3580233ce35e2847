// The filter mapper: filter records in the device registry, and the search for filters by media
// type that the graph builds with. Layout, below HKEY_CLASSES_ROOT:
//   Filter\{clsid}                       (default) = the filter's name: the list of registered filters
//   CLSID\{clsid}                        "Merit" = DWORD
//   CLSID\{clsid}\Pins\<pin>             "Direction" (0 input, 1 output), "IsRendered", "AllowedZero",
//                                        "AllowedMany" = DWORD; "ConnectsToFilter" = braced identifier,
//                                        "ConnectsToPin" = text
//   CLSID\{clsid}\Pins\<pin>\Types\{major}\{subtype}
// The class key itself (InprocServer32) belongs to the library's registration and is left alone.
#include <algorithm>
#include <new>

#include "host/filters.h"
#include "media/media_classes.h"
#include "streams.h"
#include "winreg.h"

namespace host::filters {

// StringFromGUID2 writes 38 characters plus the terminator, for example
// {00000000-0000-0000-0000-000000000000}, which is what CHARS_IN_GUID (39) leaves room for. The
// registry paths below are built from this form, so it has to stay readable by parse.
std::u16string braced(const GUID& guid)
{
    WCHAR text[CHARS_IN_GUID];
    StringFromGUID2(guid, text, CHARS_IN_GUID);
    return text;
}

namespace {

// Owns one registry handle and closes it on destruction, so early returns and continue statements
// need no cleanup. It can't be copied, because two owners would close the same handle twice. Call
// open or create once per object: both write straight into m_key without closing a handle already
// there.
class Key {
public:
    Key() = default;
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    LONG open(HKEY parent, const std::u16string& path) { return RegOpenKeyExW(parent, path.c_str(), 0, 0, &m_key); }
    LONG create(HKEY parent, const std::u16string& path)
    {
        return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, 0, nullptr, &m_key, nullptr);
    }
    HKEY get() const { return m_key; }
    std::vector<std::u16string> subkeys() const
    {
        std::vector<std::u16string> names;
        // Collects the names first, so callers can open or change subkeys without disturbing the
        // enumeration index. The loop ends at the first call that doesn't succeed, which is also
        // how the normal end of the list shows up.
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            // The call takes the buffer size in characters and overwrites it with the name's
            // length without the terminator, so it must be set back to 256 on each turn. A key
            // name has at most 255 characters, so the terminator still fits.
            DWORD length = 256;
            if (RegEnumKeyExW(m_key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            names.emplace_back(name, length);
        }
        return names;
    }
    // The fallback stands in for a value that is missing, has another type, or is too large for
    // four bytes, so callers can't tell these cases from a stored value equal to the fallback.
    DWORD dword(LPCWSTR name, DWORD fallback = 0) const
    {
        DWORD value = 0, type = 0, size = sizeof value;
        if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS || type != REG_DWORD)
            return fallback;
        return value;
    }
    std::u16string text(LPCWSTR name) const
    {
        WCHAR value[512] = {};
        // Offers the query one character less than the zeroed buffer holds: 1022 of 1024 bytes, or
        // 511 characters. The last element therefore stays zero and ends the string even if the
        // stored data has no terminator. Longer data makes the query fail and gives an empty
        // string.
        DWORD type = 0, size = sizeof value - sizeof(WCHAR);
        if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS || type != REG_SZ)
            return {};
        return value;
    }
    LONG set_dword(LPCWSTR name, DWORD value)
    {
        return RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    LONG set_text(LPCWSTR name, const std::u16string& value)
    {
        // The size is in bytes and includes the terminator, as REG_SZ requires: "abc" is written
        // as (3 + 1) * 2 = 8 bytes.
        return RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * sizeof(WCHAR)));
    }

private:
    HKEY m_key {};
};

bool parse(const std::u16string& text, GUID& guid) { return SUCCEEDED(CLSIDFromString(text.c_str(), &guid)); }

std::u16string class_path(const CLSID& clsid) { return u"CLSID\\" + braced(clsid); }

// Builds one record from both places a filter occupies: the name from its list entry, the merit
// and pins from its class key. False means the entry is to be left out, because its key name is no
// identifier or one of the two keys can't be opened.
bool read_record(const std::u16string& braced_clsid, FilterRecord& record)
{
    if (!parse(braced_clsid, record.clsid))
        return false;
    Key list;
    if (list.open(HKEY_CLASSES_ROOT, u"Filter\\" + braced_clsid) != ERROR_SUCCESS)
        return false;
    record.name = list.text(nullptr);
    Key filter;
    if (filter.open(HKEY_CLASSES_ROOT, class_path(record.clsid)) != ERROR_SUCCESS)
        return false;
    record.merit = filter.dword(u"Merit", MERIT_NORMAL);
    Key pins;
    // A filter without a Pins key is still a valid record. With no pins it can match only a search
    // that needs neither an input nor an output.
    if (pins.open(filter.get(), u"Pins") != ERROR_SUCCESS)
        return true;
    for (auto& pin_name : pins.subkeys()) {
        Key pin_key;
        if (pin_key.open(pins.get(), pin_name) != ERROR_SUCCESS)
            continue;
        PinRecord pin;
        pin.name = pin_name;
        pin.output = pin_key.dword(u"Direction") != 0;
        pin.rendered = pin_key.dword(u"IsRendered") != 0;
        pin.zero = pin_key.dword(u"AllowedZero") != 0;
        pin.many = pin_key.dword(u"AllowedMany") != 0;
        parse(pin_key.text(u"ConnectsToFilter"), pin.connects_to_filter);
        pin.connects_to_pin = pin_key.text(u"ConnectsToPin");
        Key types;
        if (types.open(pin_key.get(), u"Types") == ERROR_SUCCESS) {
            // The types are stored as key names, not values, so two nested enumerations rebuild
            // the (major, subtype) pairs. Names that don't parse as identifiers are skipped, and a
            // major type without subtype keys adds no pair.
            for (auto& major_text : types.subkeys()) {
                Key major_key;
                GUID major;
                if (!parse(major_text, major) || major_key.open(types.get(), major_text) != ERROR_SUCCESS)
                    continue;
                for (auto& sub_text : major_key.subkeys()) {
                    GUID sub;
                    if (parse(sub_text, sub))
                        pin.types.emplace_back(major, sub);
                }
            }
        }
        record.pins.push_back(std::move(pin));
    }
    return true;
}

} // namespace

// Reads the registry afresh on each call, so a new registration shows up in the next search
// without any cache to refresh.
std::vector<FilterRecord> registered()
{
    std::vector<FilterRecord> records;
    Key list;
    if (list.open(HKEY_CLASSES_ROOT, u"Filter") != ERROR_SUCCESS)
        return records;
    for (auto& name : list.subkeys()) {
        FilterRecord record;
        if (read_record(name, record))
            records.push_back(std::move(record));
    }
    // Highest merit first, then by name. Merits 5 "B", 5 "A" and 9 "C" come out as C, A, B. The
    // search keeps this order, so callers are offered the preferred filters first.
    std::stable_sort(records.begin(), records.end(), [](auto& a, auto& b) {
        return a.merit != b.merit ? a.merit > b.merit : a.name < b.name;
    });
    return records;
}

} // namespace host::filters

namespace host::media {

namespace {

using filters::braced;
using filters::FilterRecord;

// GUID_NULL is a wildcard on either side: a pin registered with it takes any type, and a search
// passing it accepts any registered type.
bool type_matches(const GUID& registered, const GUID& wanted) { return registered == GUID_NULL || wanted == GUID_NULL || registered == wanted; }

// Major type and subtype must match within the same pair; a major from one pair and a subtype from
// another don't add up to a match. A pin with no registered types never matches, not even a search
// with two wildcards.
bool pin_matches(const filters::PinRecord& pin, const GUID& major, const GUID& sub)
{
    for (auto& [pin_major, pin_sub] : pin.types) {
        if (type_matches(pin_major, major) && type_matches(pin_sub, sub))
            return true;
    }
    return false;
}

// Walks a list of matches that was fixed when the enumerator was made. Later registry changes
// don't reach it, and Reset rewinds over the same records.
class CEnumRegFilters final : public IEnumRegFilters {
public:
    explicit CEnumRegFilters(std::vector<FilterRecord> records)
        : m_records(std::move(records))
    {
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IEnumRegFilters)
            return GetInterface(static_cast<IEnumRegFilters*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_cRef)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG count = InterlockedDecrement(&m_cRef);
        if (count == 0)
            delete this;
        return ULONG(count);
    }
    // Each record is one block of task memory: the REGFILTER with its name behind it.
    STDMETHODIMP Next(ULONG cFilters, REGFILTER** apRegFilter, ULONG* pcFetched) override
    {
        if (!apRegFilter)
            return E_POINTER;
        ULONG fetched = 0;
        while (fetched < cFilters && m_position < m_records.size()) {
            auto& record = m_records[m_position++];
            // Sized for the structure, the name and its terminator: a three-letter name adds (3 +
            // 1) * 2 = 8 bytes. Since Name points into the same block, the caller frees the entry
            // with a single CoTaskMemFree and must not free Name separately.
            size_t bytes = sizeof(REGFILTER) + (record.name.size() + 1) * sizeof(WCHAR);
            auto* entry = static_cast<REGFILTER*>(CoTaskMemAlloc(bytes));
            if (!entry)
                break;
            entry->Clsid = record.clsid;
            entry->Name = reinterpret_cast<LPWSTR>(entry + 1);
            std::copy(record.name.begin(), record.name.end(), entry->Name);
            entry->Name[record.name.size()] = 0;
            apRegFilter[fetched++] = entry;
        }
        if (pcFetched)
            *pcFetched = fetched;
        // S_FALSE means fewer entries than asked for, yet those fetched are valid and belong to
        // the caller. With three records, Next(2) gives two and S_OK, and a second Next(2) gives
        // one and S_FALSE.
        return fetched == cFilters ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG cFilters) override
    {
        // Clamped so the position never passes the end: with five records and the position at 3,
        // Skip(4) stops at 5.
        m_position = std::min(m_records.size(), m_position + cFilters);
        return m_position < m_records.size() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        m_position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumRegFilters**) override { return E_NOTIMPL; }

private:
    std::vector<FilterRecord> m_records;
    size_t m_position { 0 };
    // Starts at one, the reference handed to whoever asked for the enumerator; their Release
    // deletes it if no others were taken.
    volatile LONG m_cRef { 1 };
};

// Holds no state of its own: each registration call writes to the registry and each search reads
// it back, so separate mapper objects see each other's changes. CUnknown supplies the reference
// count and the support for an outer object.
class CFilterMapper final : public CUnknown, public IFilterMapper {
public:
    explicit CFilterMapper(LPUNKNOWN outer)
        : CUnknown(u"Filter mapper", outer)
    {
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IFilterMapper)
            return GetInterface(static_cast<IFilterMapper*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP RegisterFilter(CLSID clsid, LPCWSTR Name, DWORD dwMerit) override
    {
        if (!Name)
            return E_POINTER;
        Key list;
        // The list entry is written first, and a failure here returns before the class key is
        // touched. Both keys are needed, since read_record drops a filter that lacks either.
        LONG status = list.create(HKEY_CLASSES_ROOT, u"Filter\\" + braced(clsid));
        if (status == ERROR_SUCCESS)
            status = list.set_text(nullptr, Name);
        if (status != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(status);
        Key filter;
        status = filter.create(HKEY_CLASSES_ROOT, u"CLSID\\" + braced(clsid));
        // A name already on the class key is kept, so registering the filter doesn't rename a
        // class that the library has set up. The list entry above does take the new name each
        // time.
        if (status == ERROR_SUCCESS && filter.text(nullptr).empty())
            status = filter.set_text(nullptr, Name);
        if (status == ERROR_SUCCESS)
            status = filter.set_dword(u"Merit", dwMerit);
        return HRESULT_FROM_WIN32(status);
    }
    STDMETHODIMP RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP RegisterPin(CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput, BOOL bZero, BOOL bMany,
        CLSID ConnectsToFilter, LPCWSTR ConnectsToPin) override
    {
        if (!Name || !*Name)
            return E_INVALIDARG;
        Key pin;
        // Creating a key that exists just opens it, so registering a pin again updates its values
        // and leaves the types stored below it in place.
        LONG status = pin.create(HKEY_CLASSES_ROOT, pin_path(Filter, Name));
        if (status == ERROR_SUCCESS)
            status = pin.set_dword(u"Direction", bOutput ? 1 : 0);
        if (status == ERROR_SUCCESS)
            status = pin.set_dword(u"IsRendered", bRendered ? 1 : 0);
        if (status == ERROR_SUCCESS)
            status = pin.set_dword(u"AllowedZero", bZero ? 1 : 0);
        if (status == ERROR_SUCCESS)
            status = pin.set_dword(u"AllowedMany", bMany ? 1 : 0);
        if (status == ERROR_SUCCESS)
            status = pin.set_text(u"ConnectsToFilter", braced(ConnectsToFilter));
        if (status == ERROR_SUCCESS)
            status = pin.set_text(u"ConnectsToPin", ConnectsToPin ? ConnectsToPin : u"");
        return HRESULT_FROM_WIN32(status);
    }
    STDMETHODIMP RegisterPinType(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType, CLSID clsSubType) override
    {
        if (!strName || !*strName)
            return E_INVALIDARG;
        Key type;
        // The key path itself is the record, so there is no value to write, and repeating a
        // registration changes nothing. Missing keys along the path are created too, which means
        // this also works before RegisterPin has run for that pin.
        return HRESULT_FROM_WIN32(type.create(HKEY_CLASSES_ROOT,
            pin_path(clsFilter, strName) + u"\\Types\\" + braced(clsMajorType) + u"\\" + braced(clsSubType)));
    }
    STDMETHODIMP UnregisterFilter(CLSID Filter) override
    {
        // Removing the list entry is what takes the filter out of searches. Its status is the one
        // returned, but the class key is tidied up even when this deletion fails.
        LONG status = RegDeleteKeyW(HKEY_CLASSES_ROOT, (u"Filter\\" + braced(Filter)).c_str());
        Key filter;
        if (filter.open(HKEY_CLASSES_ROOT, u"CLSID\\" + braced(Filter)) == ERROR_SUCCESS) {
            RegDeleteKeyW(filter.get(), u"Pins");
            RegDeleteValueW(filter.get(), u"Merit");
        }
        return HRESULT_FROM_WIN32(status);
    }
    STDMETHODIMP UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
    STDMETHODIMP UnregisterPin(CLSID Filter, LPCWSTR Name) override
    {
        if (!Name)
            return E_POINTER;
        return HRESULT_FROM_WIN32(RegDeleteKeyW(HKEY_CLASSES_ROOT, pin_path(Filter, Name).c_str()));
    }
    STDMETHODIMP EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD dwMerit, BOOL bInputNeeded, CLSID clsInMaj,
        CLSID clsInSub, BOOL bRender, BOOL bOutputNeeded, CLSID clsOutMaj, CLSID clsOutSub) override
    {
        if (!ppEnum)
            return E_POINTER;
        std::vector<FilterRecord> matching;
        for (auto& record : filters::registered()) {
            // The merit is an inclusive lower bound: a filter whose merit equals dwMerit stays in.
            if (record.merit < dwMerit)
                continue;
            bool input_found = false, output_found = false;
            for (auto& pin : record.pins) {
                // With bRender set, the matching input pin must itself be marked as rendered; a
                // rendered flag on a different input pin doesn't count.
                if (!pin.output && pin_matches(pin, clsInMaj, clsInSub) && (!bRender || pin.rendered))
                    input_found = true;
                if (pin.output && pin_matches(pin, clsOutMaj, clsOutSub))
                    output_found = true;
            }
            // Input and output may be satisfied by different pins, in any order. A side that isn't
            // needed is ignored, whatever types were passed for it.
            if ((bInputNeeded && !input_found) || (bOutputNeeded && !output_found))
                continue;
            // Moving is fine here because the loop runs over a temporary list that nobody else
            // uses.
            matching.push_back(std::move(record));
        }
        *ppEnum = new (std::nothrow) CEnumRegFilters(std::move(matching));
        // Finding no filter is not an error: the caller gets S_OK and an enumerator that is empty.
        return *ppEnum ? S_OK : E_OUTOFMEMORY;
    }

private:
    using Key = filters::Key;
    // The pin's name is its key below the filter, so RegisterPin, RegisterPinType and
    // UnregisterPin must be given the same name to reach the same pin.
    static std::u16string pin_path(const CLSID& clsid, LPCWSTR name) { return u"CLSID\\" + braced(clsid) + u"\\Pins\\" + name; }
};

} // namespace

HRESULT create_filter_mapper(IUnknown* outer, REFIID riid, void** object)
{
    auto* mapper = new (std::nothrow) CFilterMapper(outer);
    if (!mapper)
        return E_OUTOFMEMORY;
    // The temporary reference keeps the object alive during the query. If the query fails, the
    // release below drops the last reference and destroys the object; if it succeeds, the caller's
    // reference remains. The non-delegating calls count on the mapper itself rather than on an
    // outer object.
    mapper->NonDelegatingAddRef();
    HRESULT hr = mapper->NonDelegatingQueryInterface(riid, object);
    mapper->NonDelegatingRelease();
    return hr;
}

} // namespace host::media
