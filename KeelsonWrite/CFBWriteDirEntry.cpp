/*
 * Keeps one directory entry as its little-endian 128-byte image and places it in the red-black
 * tree of its siblings. Setters write straight into the image and the numeric getters decode from
 * it; beside it sit the sibling pointers and a cached form of the name, which must change together
 * with the bytes. A caller sets the name first and then hands the entry to addChild on its
 * storage, because both the tree order and the path index are built from the name. addChild makes
 * the entry the tree's root or runs one downward insertion pass, then registers it with the owning
 * file.
 */
#include "KeelsonWrite/CFBWriteDirEntry.h"

#include "KeelsonWrite/CFBSectorValues.h"
#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/CFBWriteFile.h"
#include "Keelson/storage/ByteReaders.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace keelsonwrite {

namespace {

// Byte positions in the image: the name fills bytes 0 to 63, the right link follows the left one
// at 72, and the 64-bit size at 120 ends the image at 128.
constexpr std::size_t nameLengthOffset = 64;
constexpr std::size_t leftOffset = 68;
constexpr std::size_t childOffset = 76;
constexpr std::size_t clsidOffset = 80;
constexpr std::size_t startOffset = 116;
constexpr std::size_t sizeOffset = 120;

// Strict UTF-8 to UTF-16; nullopt for ill-formed input.
bool isASCII(const std::string& text)
{
    // Without the cast a byte such as 0xC3 would be negative where char is signed and would pass
    // as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Converts in two passes: the first, with no buffer, learns the length, and the second fills a
// string of just that size.
std::optional<std::u16string> toUTF16(const std::string& text)
{
    if (text.empty())
        return std::u16string{};
    if (isASCII(text)) // the usual name: one unit per byte, nothing to validate
        return std::u16string(text.begin(), text.end());
    // ICU counts lengths in int32_t, so the casts below need a bound; longer text gives nullopt
    // like ill-formed text.
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 2))
        return std::nullopt;
    const auto length = static_cast<int32_t>(text.size());
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strFromUTF8(nullptr, 0, &needed, text.data(), length, &status);
    // Measuring with zero capacity reports an overflow by design, so that status is not a failure
    // here.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    std::u16string units(static_cast<std::size_t>(needed), u'\0');
    // ICU functions return at once when the status passed in is a failure, so the overflow must be
    // cleared before the second call.
    status = U_ZERO_ERROR;
    u_strFromUTF8(units.data(), needed, nullptr, text.data(), length, &status);
    // The exact fit leaves no room for a terminator. ICU reports that as a warning, which
    // U_FAILURE lets through.
    if (U_FAILURE(status))
        return std::nullopt;
    return units;
}

// UTF-16 to UTF-8, ill-formed units replaced by U+FFFD.
std::string toUTF8(const std::u16string& units)
{
    if (units.empty())
        return {};
    const auto length = static_cast<int32_t>(units.size());
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strToUTF8WithSub(nullptr, 0, &needed, units.data(), length, 0xFFFD, nullptr, &status);
    // Same two passes as toUTF16, but a failure yields an empty string instead of an error.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return {};
    std::string text(static_cast<std::size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(text.data(), needed, nullptr, units.data(), length, 0xFFFD, nullptr, &status);
    return U_FAILURE(status) ? std::string{} : text;
}

// U16_NEXT moves i by one or two units, so a surrogate pair gives one value; an unpaired surrogate
// is kept as its own value.
std::vector<std::uint32_t> scalarValues(const char16_t* units, int32_t length)
{
    std::vector<std::uint32_t> values;
    values.reserve(static_cast<std::size_t>(length));
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(units, i, length, c);
        values.push_back(static_cast<std::uint32_t>(c));
    }
    return values;
}

// A missing child counts as black, so the insertion can test children without null checks.
bool isRed(const CFBWriteDirEntry* entry)
{
    return entry != nullptr && entry->colour() != CFBWriteDirEntry::black;
}

CFBWriteDirEntry::Side sideOf(int d)
{
    return d == 0 ? CFBWriteDirEntry::left : CFBWriteDirEntry::right;
}

} // namespace

// Leaves the image zeroed, so the link fields read as entry 0 rather than NOSTREAM until setLink
// fills them. With no number, such an entry is itself treated by setLink as no entry.
CFBWriteDirEntry::CFBWriteDirEntry(CFBWriteFile& storage) : storage_(&storage) {}

CFBWriteDirEntry::CFBWriteDirEntry(CFBWriteFile& storage, std::uint32_t dirID)
    : storage_(&storage), dirID_(dirID)
{
    // Zero is a valid entry or sector number, so "none" has to be written explicitly into these
    // fields.
    setField(leftOffset, NOSTREAM);
    setField(leftOffset + 4, NOSTREAM);
    setField(childOffset, NOSTREAM);
    setField(startOffset, NOSTREAM);
}

CFBWriteDirEntry CFBWriteDirEntry::falseRoot(CFBWriteFile& storage)
{
    return CFBWriteDirEntry(storage);
}

std::uint32_t CFBWriteDirEntry::field(std::size_t offset) const noexcept
{
    // Offsets are the image's fixed field positions; the shifts compile to one load.
    return static_cast<std::uint32_t>(data_[offset]) | (static_cast<std::uint32_t>(data_[offset + 1]) << 8)
        | (static_cast<std::uint32_t>(data_[offset + 2]) << 16) | (static_cast<std::uint32_t>(data_[offset + 3]) << 24);
}

void CFBWriteDirEntry::setField(std::size_t offset, std::uint32_t value) noexcept
{
    for (std::size_t i = 0; i < 4; ++i)
        data_[offset + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFu);
}

std::string CFBWriteDirEntry::name() const
{
    return std::string(nameView());
}

// Allocates the cache on first use, also from const methods, so entries with ASCII names usually
// carry just an empty pointer.
CFBWriteDirEntry::Other& CFBWriteDirEntry::other() const
{
    if (!other_)
        other_ = std::make_unique<Other>();
    return *other_;
}

// Returns a view into this object: into the inline ASCII copy, or into the cached text, which is
// decoded from the image if no name was stored yet.
std::string_view CFBWriteDirEntry::nameView() const
{
    if (hasASCIIName_)
        return std::string_view(asciiName_.data(), asciiLength_);
    Other& cached = other();
    if (cached.name)
        return *cached.name;
    const std::size_t length = static_cast<std::size_t>(data_[nameLengthOffset])
        | (static_cast<std::size_t>(data_[nameLengthOffset + 1]) << 8);
    std::u16string units;
    if (length >= 2) {
        // The length field counts bytes including the two of the terminator. A name of 10 units
        // has 22 there, so 20 bytes are decoded; the clamp to 64 keeps the loop inside the name
        // field.
        const std::size_t bytes = std::min<std::size_t>(length, 64) - 2;
        for (std::size_t i = 0; i + 1 < bytes; i += 2)
            units.push_back(static_cast<char16_t>(data_[i] | (data_[i + 1] << 8)));
    }
    cached.name = toUTF8(units);
    return *cached.name;
}

namespace {

void checkNameLength(std::size_t units, const std::string& name)
{
    // 32 units would leave no room for the terminator; readers then see another name.
    if (units > CFBWriteDirEntry::maxNameUnits)
        throw CFBWriteError::invalidArgument(fmt::format(
            "name of {} UTF-16 units is longer than {}: {}", units, CFBWriteDirEntry::maxNameUnits, name));
}

// An ASCII name needs no conversion: one unit per byte.
void checkASCIIName(const std::string& name)
{
    checkNameLength(name.size(), name);
    // A reader ends the name at the first U+0000.
    if (name.find('\0') != std::string::npos)
        throw CFBWriteError::invalidArgument("name contains U+0000");
}

// Validates before measuring, since the limit is in UTF-16 units and not in UTF-8 bytes: 31
// letters of two bytes each are 62 bytes and still fit.
std::u16string checkedUnits(const std::string& name)
{
    auto units = toUTF16(name);
    if (!units)
        throw CFBWriteError::invalidArgument("name is not valid UTF-8");
    checkNameLength(units->size(), name);
    // A reader ends the name at the first U+0000.
    if (units->find(u'\0') != std::u16string::npos)
        throw CFBWriteError::invalidArgument("name contains U+0000");
    return std::move(*units);
}

} // namespace

// Runs the same checks as setName and drops the converted units, so a caller can refuse a name
// before taking other steps.
void CFBWriteDirEntry::checkName(const std::string& name)
{
    if (isASCII(name))
        checkASCIIName(name);
    else
        checkedUnits(name);
}

// The checks throw before the image is touched, so a refused name leaves the old one in place. An
// empty name passes as ASCII and stores just a terminator.
void CFBWriteDirEntry::setName(const std::string& name)
{
    if (isASCII(name)) {
        checkASCIIName(name);
        // Clearing the whole field removes the tail of a longer old name and supplies the
        // terminator.
        std::fill(data_.begin(), data_.begin() + 64, std::uint8_t{0});
        // Writes the low bytes alone; the high ones are zero from the fill. "AB" becomes 41 00 42
        // 00.
        for (std::size_t i = 0; i < name.size(); ++i)
            data_[2 * i] = static_cast<std::uint8_t>(name[i]);
        storeName(name, {});
        return;
    }
    const std::u16string units = checkedUnits(name);
    std::fill(data_.begin(), data_.begin() + 64, std::uint8_t{0});
    for (std::size_t i = 0; i < units.size(); ++i) {
        data_[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFFu);
        data_[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
    }
    storeName(name, units);
}

// Records the name set in the image: its length field and the cached text.
// `units` is empty for an ASCII name (one unit per byte).
void CFBWriteDirEntry::storeName(const std::string& name, std::span<const char16_t> units)
{
    const std::size_t unitCount = units.empty() ? name.size() : units.size();
    // Counts the terminator: 10 units give 22, and the longest name of 31 units gives exactly 64.
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(2 * unitCount + 2, 64));
    data_[nameLengthOffset] = static_cast<std::uint8_t>(length & 0xFFu);
    data_[nameLengthOffset + 1] = static_cast<std::uint8_t>(length >> 8);
    // Drops the old text together with the sort key made from it; a key left behind would order
    // the entry by its former name.
    other_.reset();
    hasASCIIName_ = units.empty();
    if (hasASCIIName_) {
        std::copy(name.begin(), name.end(), asciiName_.begin());
        asciiLength_ = static_cast<std::uint8_t>(name.size());
        // Upper-cased once here so that comparisons during insertions are a plain memcmp: 'b'
        // (0x62) is stored as 0x42. The 31-byte arrays suffice because the callers have checked
        // the length.
        for (std::size_t i = 0; i < name.size(); ++i) {
            const auto c = static_cast<unsigned char>(name[i]);
            asciiUpper_[i] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
        }
    } else {
        other().name = name;
    }
}

void CFBWriteDirEntry::setCLSID(std::span<const std::uint8_t, 16> clsid) noexcept
{
    std::copy(clsid.begin(), clsid.end(), data_.begin() + clsidOffset);
}

std::uint32_t CFBWriteDirEntry::linkID(Side side) const noexcept
{
    // The enum value serves as index: left reads offset 68, right 72.
    return field(leftOffset + 4 * static_cast<std::size_t>(side));
}

std::uint32_t CFBWriteDirEntry::childID() const noexcept { return field(childOffset); }
void CFBWriteDirEntry::setChildID(std::uint32_t id) noexcept { setField(childOffset, id); }
std::uint32_t CFBWriteDirEntry::startingSector() const noexcept { return field(startOffset); }
void CFBWriteDirEntry::setStartingSector(std::uint32_t sector) noexcept { setField(startOffset, sector); }

std::uint64_t CFBWriteDirEntry::streamSize() const noexcept
{
    return static_cast<std::uint64_t>(field(sizeOffset)) | (static_cast<std::uint64_t>(field(sizeOffset + 4)) << 32);
}

void CFBWriteDirEntry::setStreamSize(std::uint64_t size) noexcept
{
    setField(sizeOffset, static_cast<std::uint32_t>(size & 0xFFFFFFFFu));
    setField(sizeOffset + 4, static_cast<std::uint32_t>(size >> 32));
}

// Null comes back both for NOSTREAM and for a number whose slot holds no entry.
CFBWriteDirEntry* CFBWriteDirEntry::resolve(std::uint32_t id) const
{
    return id == NOSTREAM ? nullptr : storage_->entryByNumber(id);
}

CFBWriteDirEntry* CFBWriteDirEntry::link(Side side) const { return links_[static_cast<std::size_t>(side)]; }

// Writes the number and the pointer together so that the image and the tree walk agree. Null or a
// numberless entry clears both.
void CFBWriteDirEntry::setLink(Side side, const CFBWriteDirEntry* entry) noexcept
{
    const std::uint32_t id = (entry != nullptr && entry->dirID_) ? *entry->dirID_ : NOSTREAM;
    setField(leftOffset + 4 * static_cast<std::size_t>(side), id);
    links_[static_cast<std::size_t>(side)] = id == NOSTREAM ? nullptr : const_cast<CFBWriteDirEntry*>(entry);
}

// The child must already carry its name and number. It starts black, as a lone root must be;
// insertChild repaints it red when siblings exist. Registration comes last, so a name becomes
// resolvable after the tree holds it.
void CFBWriteDirEntry::addChild(CFBWriteDirEntry& child)
{
    child.parentID_ = dirID_;
    child.setColour(black);
    if (resolve(childID()) != nullptr)
        insertChild(child);
    else
        setChildID(child.dirID_ ? *child.dirID_ : NOSTREAM);
    storage_->registerChild(*this, child);
}

// Lifts x's child s from the side opposite `d` and puts x below it on side `d`, painting s black
// and x red. With d = 0, x = A and right child B, A takes B's left subtree and B gets A as left
// child. The caller must hook the returned node where x was.
CFBWriteDirEntry& CFBWriteDirEntry::rotate(CFBWriteDirEntry& x, int d)
{
    CFBWriteDirEntry* s = x.link(sideOf(1 - d));
    if (s == nullptr)
        throw CFBWriteError::treeCorrupt("insert: rotation without child");
    // s's inner subtree must move to x first; the next line overwrites the link that holds it.
    x.setLink(sideOf(1 - d), s->link(sideOf(d)));
    s->setLink(sideOf(d), &x);
    x.setColour(red);
    s->setColour(black);
    return *s;
}

// Walks down once, repairing colours on the way, so no climb back is needed. The window t, g, p, q
// holds great-grandparent, grandparent, parent and current node; `dir` is the side from p to q and
// `last` the side from g to p.
void CFBWriteDirEntry::insertChild(CFBWriteDirEntry& entry)
{
    CFBWriteDirEntry head = falseRoot(*storage_);
    entry.setColour(red);
    CFBWriteDirEntry* const treeRoot = resolve(childID());
    setChildID(NOSTREAM); // detached while the tree is rebuilt
    if (treeRoot == nullptr) {
        head.setLink(right, nullptr);
        throw CFBWriteError::treeCorrupt("insert called on empty tree");
    }
    head.setLink(right, treeRoot);

    // Bound on descent steps: the number of directory slots, far above any tree height.
    const std::int64_t limit = (storage_->sectorSize() / 128) * storage_->dirSectorCount();
    if (limit < 1)
        throw CFBWriteError::limitExceeded("max dir entries limit reached");

    enum class Rotation { none, single, twice };
    CFBWriteDirEntry* t = &head; // holds the link to g (head while g is the tree's root)
    CFBWriteDirEntry* previousT = nullptr;
    CFBWriteDirEntry* g = nullptr;
    CFBWriteDirEntry* p = nullptr;
    CFBWriteDirEntry* q = treeRoot;
    int dir = 0;
    int last = 0;
    std::int64_t steps = 0;

    while (true) {
        // Splits a black node with two red children by swapping the colours. Doing this during the
        // descent means the entry, once attached, has no red uncle, so rotations alone can repair
        // what remains.
        if (q != &entry && isRed(q->link(left)) && isRed(q->link(right))) {
            q->setColour(red);
            q->link(left)->setColour(black);
            q->link(right)->setColour(black);
        }

        Rotation rotation = Rotation::none;
        // Two reds in a row arise from the split above or from attaching the red entry below a red
        // node.
        if (isRed(q) && p != nullptr && isRed(p)) {
            // Finds the side of t on which g hangs, since the node that replaces g must be linked
            // there.
            int dir2;
            if (t != nullptr && g != nullptr && g->dirID_ && t->linkID(left) == *g->dirID_)
                dir2 = 0;
            else if (t != nullptr && g != nullptr && g->dirID_ && t->linkID(right) == *g->dirID_)
                dir2 = 1;
            else
                throw CFBWriteError::treeCorrupt("insert: lost grandparent");

            // q on the same side of p as p is of g: one rotation lifts p into g's place.
            if (p->link(sideOf(last)) == q) {
                t->setLink(sideOf(dir2), &rotate(*g, 1 - last));
                rotation = Rotation::single;
            } else if (p->link(sideOf(1 - last)) == q) {
                // q lies on the inner side: the first rotation lifts q above p, the second lifts
                // it above g, leaving q black with p and g as red children.
                CFBWriteDirEntry* inner = g->link(sideOf(last));
                if (inner == nullptr)
                    throw CFBWriteError::treeCorrupt("insert: rotation without child");
                g->setLink(sideOf(last), &rotate(*inner, last));
                t->setLink(sideOf(dir2), &rotate(*g, 1 - last));
                rotation = Rotation::twice;
            } else {
                throw CFBWriteError::treeCorrupt("insert: node lost");
            }
        }

        if (q == &entry)
            break;

        last = dir;
        dir = entry.sortsBefore(*q) ? 0 : 1; // equal keys go right

        // Kept before the window moves, because a double rotation in the next pass needs the
        // parent of t.
        CFBWriteDirEntry* const tThisPass = t;
        // Rotations change who is above q, so the window has to be advanced by the new shape, not
        // simply shifted.
        switch (rotation) {
        case Rotation::none:
            if (g != nullptr)
                t = g;
            g = p;
            break;
        case Rotation::single:
            // p took g's place directly below t, so t stays.
            g = p;
            break;
        case Rotation::twice:
            // q itself now hangs below t, so t becomes the grandparent for the next pass and the
            // remembered node moves into t.
            g = t;
            t = previousT;
            break;
        }
        p = q;
        previousT = tThisPass;

        // With four directory slots the limit is 4: three links may be followed, and the fourth
        // attempt throws.
        if (steps + 1 >= limit)
            throw CFBWriteError::limitExceeded("max dir entries limit reached");
        ++steps;
        CFBWriteDirEntry* next = q->link(sideOf(dir));
        if (next == nullptr) {
            // Attached at the first empty link, but the loop runs once more to repair a red parent
            // above the new entry.
            q->setLink(sideOf(dir), &entry);
            q = &entry;
        } else {
            q = next;
        }
    }

    // A rotation may have put another node at the top, so the root is read back from the head; it
    // is painted black because a split can have left it red.
    setChildID(head.linkID(right));
    if (CFBWriteDirEntry* newRoot = resolve(childID()))
        newRoot->setColour(black);
}

// Builds the key on first use and keeps it until the name is stored again. An ASCII name needs
// this form when it is compared with a non-ASCII one.
const CFBWriteDirEntry::SortKey& CFBWriteDirEntry::sortKey() const
{
    std::optional<SortKey>& cachedKey = other().key;
    if (cachedKey)
        return *cachedKey;
    const std::string text = name();
    if (isASCII(text)) {
        // ASCII upper-cases to ASCII one for one in the root locale.
        std::vector<std::uint32_t> upper(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i]));
            upper[i] = c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
        }
        cachedKey = SortKey{static_cast<std::int64_t>(text.size()), std::move(upper)};
        return *cachedKey;
    }
    const std::u16string units = toUTF16(text).value_or(std::u16string{});
    const auto length = static_cast<int32_t>(units.size());
    // The count is taken from the name before upper-casing: "ß" counts 1 although its key holds
    // the two values of "SS".
    const std::int64_t count = u_countChar32(units.data(), length);

    // Full, locale-independent upper-case mapping (root locale); may lengthen the text.
    std::u16string upper(units.size() * 3 + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t upperLength = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), units.data(), length, "", &status);
    // On overflow ICU has returned the length it needs, so the second try gets a buffer that fits.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        upper.assign(static_cast<std::size_t>(upperLength) + 1, u'\0');
        status = U_ZERO_ERROR;
        upperLength = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), units.data(), length, "", &status);
    }
    // If the mapping fails, the name is ordered by its unchanged units.
    if (U_FAILURE(status)) {
        upper = units;
        upperLength = length;
    }
    cachedKey = SortKey{count, scalarValues(upper.data(), upperLength)};
    return *cachedKey;
}

// Length decides before letters: "b" sorts before "aa", and "ab" and "AB" sort neither way. Both
// branches give the same order for ASCII names, because each byte is one scalar value.
bool CFBWriteDirEntry::sortsBefore(const CFBWriteDirEntry& other) const
{
    if (hasASCIIName_ && other.hasASCIIName_) {
        // The key of an ASCII name: its length, then its bytes upper-cased.
        if (asciiLength_ != other.asciiLength_)
            return asciiLength_ < other.asciiLength_;
        return std::memcmp(asciiUpper_.data(), other.asciiUpper_.data(), asciiLength_) < 0;
    }
    const SortKey& a = sortKey();
    const SortKey& b = other.sortKey();
    if (a.first != b.first)
        return a.first < b.first;
    return std::lexicographical_compare(a.second.begin(), a.second.end(), b.second.begin(), b.second.end());
}

} // namespace keelsonwrite
