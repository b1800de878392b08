// All-or-nothing operations on the image list.
#include "firmware/FirmwareInternal.h"

#include <unordered_set>

namespace FirmwareLib {

// Returns a reference so that callers can also set the pointer; null means no transaction is
// running.
Transaction*& currentTransaction()
{
    static Transaction* current = nullptr;
    return current;
}

namespace {

void collect(FirmwareImage* img, std::vector<FirmwareImage*>& out, std::unordered_set<FirmwareImage*>& seen)
{
    // An image reached twice, or through a cycle, is listed once; callers that delete from the
    // list depend on that.
    if (!img || !seen.insert(img).second)
        return;
    out.push_back(img);
    for (FirmwareImage* sub : img->subImages)
        collect(sub, out, seen);
}

} // namespace

std::vector<FirmwareImage*> reachableImages()
{
    std::vector<FirmwareImage*> out;
    std::unordered_set<FirmwareImage*> seen;
    for (FirmwareImage* p = listHead(); p; p = p->next)
        collect(p, out, seen);
    return out;
}

// values[i] is the saved copy of nodes[i]; rollback relies on the two lists keeping the same
// order.
Transaction::Transaction() : savedHead(listHead()), nodes(reachableImages())
{
    values.reserve(nodes.size());
    for (FirmwareImage* n : nodes)
        values.push_back(*n);
}

FirmwareImage* Transaction::create()
{
    // The slot is made before the image, so a failing push_back cannot leak it. If new throws, the
    // slot stays null, and deleting null does nothing.
    created.push_back(nullptr);
    FirmwareImage* img = new FirmwareImage;
    created.back() = img;
    return img;
}

void Transaction::commit()
{
    // Reachability is worked out before anything is deleted, because the walk reads through the
    // image pointers.
    std::vector<FirmwareImage*> live = reachableImages();
    std::unordered_set<FirmwareImage*> keep(live.begin(), live.end());
    values.clear(); // lets go of replaced data and sources
    for (FirmwareImage* n : nodes)
        if (!keep.count(n))
            delete n;
    for (FirmwareImage* n : created)
        if (!keep.count(n))
            delete n;
}

void Transaction::rollback()
{
    // Old images get their contents back at their old addresses, so the saved head still fits.
    // Images created since are then deleted.
    listHead() = savedHead;
    for (size_t i = 0; i < nodes.size(); ++i)
        *nodes[i] = values[i];
    for (FirmwareImage* n : created)
        delete n;
}

FirmwareImage* newImage()
{
    return currentTransaction() ? currentTransaction()->create() : new FirmwareImage;
}

void freeAll()
{
    // Collected first, since the walk starts at the head that the next line clears.
    std::vector<FirmwareImage*> all = reachableImages();
    listHead() = nullptr;
    for (FirmwareImage* img : all)
        delete img;
}

} // namespace FirmwareLib

void fw_clear_images() { FirmwareLib::freeAll(); }
