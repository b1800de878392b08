// The list of top-level images and the sub-image slots of masters: lookup,
// find-or-create by name, and renaming (which moves images between slots).
#include "firmware/FirmwareInternal.h"

#include <algorithm>
#include <cstring>

namespace FirmwareLib {

FirmwareImage*& listHead()
{
    static FirmwareImage* head = nullptr;
    return head;
}

// Only the first four characters count, so "osos", "osos@" and "osos1" all lead to the first
// top-level image that begins with osos.
FirmwareImage* findTopByPrefix(const std::string& name)
{
    for (FirmwareImage* p = listHead(); p; p = p->next)
        if (p->name.compare(0, 4, name, 0, 4) == 0 && p->name.size() >= 4)
            return p;
    return nullptr;
}

void appendTop(FirmwareImage* img)
{
    img->next = nullptr;
    if (!listHead()) {
        listHead() = img;
        return;
    }
    FirmwareImage* p = listHead();
    while (p->next)
        p = p->next;
    p->next = img;
}

void unlinkTop(FirmwareImage* img)
{
    // Walking the links rather than the images lets the head be removed like any other node. An
    // image that is not listed leaves the list as it was.
    FirmwareImage** link = &listHead();
    while (*link && *link != img)
        link = &(*link)->next;
    if (*link)
        *link = img->next;
    img->next = nullptr;
}

int topLevelCount()
{
    int n = 0;
    for (FirmwareImage* p = listHead(); p; p = p->next)
        ++n;
    return n;
}

namespace {

FirmwareImage* subImageSlot(FirmwareImage* master, const std::string& name)
{
    char fifth = fifthOf(name);
    int slot;
    // N takes the slot after the highest one counted: with subImageCount 2 it picks slot 2 and the
    // count becomes 3. A digit names its slot directly, so "osos3" on an empty master gives count
    // 4 and leaves slots 0 to 2 null; code that walks subImages must test for null.
    if (fifth == 'N') {
        if (master->subImageCount > FirmwareLayout::kMaxSubImages - 1)
            fatal(kFwErrorName, "error: too many sub-images for %s\n", master->name.c_str());
        slot = master->subImageCount;
    } else {
        slot = fifth - '0';
    }
    if (!master->parental)
        fatal(kFwErrorName, "error: can't add sub-image %s to a non-parental parent %s\n", name.c_str(),
              master->name.c_str());
    master->subImageCount = std::max(master->subImageCount, slot + 1);
    if (!master->subImages[slot]) {
        FirmwareImage* sub = newImage();
        sub->name = name.substr(0, 4) + char('0' + slot);
        setId(sub->header, sub->name);
        master->subImages[slot] = sub;
    }
    return master->subImages[slot];
}

} // namespace

FirmwareImage* findOrCreate(const std::string& name)
{
    char fifth = fifthOf(name);
    FirmwareImage* img = findTopByPrefix(name);
    // Asking for "osos1" when no osos exists first makes the master "osos@", then its slot 1. An
    // existing image that is not parental is not converted for a digit or N; subImageSlot refuses
    // it.
    if (!img) {
        img = newImage();
        img->name = name;
        setId(img->header, name);
        if (fifth) {
            img->parental = 1;
            img->name[4] = '@';
        }
        appendTop(img);
    }
    if (!fifth) {
        if (img->parental) {
            warn("warning: overriding %s with non-parental version %s\n", img->name.c_str(), name.c_str());
            renameTo(img, name);
        }
        return img;
    }
    if (fifth == '@') {
        if (!img->parental) {
            warn("warning: overriding %s with parental version %s\n", img->name.c_str(), name.c_str());
            renameTo(img, name);
        }
        return img;
    }
    return subImageSlot(img, name);
}

} // namespace FirmwareLib

using namespace FirmwareLib;

FirmwareImage* fw_images() { return listHead(); }

FirmwareImage* fw_find_image(const char* name)
{
    if (!name)
        return nullptr;
    // Names must match in full here, unlike in findTopByPrefix: a master that findOrCreate made is
    // named "osos@", so "osos" does not find it.
    for (FirmwareImage* p = listHead(); p; p = p->next) {
        if (p->name == name)
            return p;
        if (p->parental)
            for (FirmwareImage* sub : p->subImages)
                if (sub && sub->name == name)
                    return sub;
    }
    return nullptr;
}

namespace {

// The top-level image "from" names, when it is moved into a slot: found by id.
FirmwareImage* topLevelById(const std::string& from)
{
    for (FirmwareImage* p = listHead(); p; p = p->next)
        if (std::string(p->header.id, strnlen(p->header.id, 4)) == from.substr(0, 4))
            return p;
    fatal(kFwErrorName, "Error: image %s does not exist\n", from.c_str());
}

void rename(const std::string& from, const std::string& to)
{
    checkName(from);
    checkName(to);
    if (fifthOf(to) == 'N')
        fatal(kFwErrorName, "error: `%s' names no slot; N only adds images\n", to.c_str());
    FirmwareImage* top = findTopByPrefix(from);
    int fromSlot = slotOf(from);
    int toSlot = slotOf(to);
    // A name with a slot digit needs a parental top-level image with that slot filled, and N
    // cannot name an image that exists.
    if (!top || fifthOf(from) == 'N' || (fromSlot >= 0 && (!top->parental || !top->subImages[fromSlot])))
        fatal(kFwErrorName, "Error: image %s does not exist\n", from.c_str());

    // With the same fifth character the image stays where it is and only its name changes.
    if (fifthOf(from) == fifthOf(to)) {
        renameTo(fromSlot >= 0 ? top->subImages[fromSlot] : top, to);
    } else if (fromSlot >= 0 && toSlot >= 0) {
        std::swap(top->subImages[fromSlot], top->subImages[toSlot]);
        top->subImageCount = std::max(top->subImageCount, toSlot + 1);
        renameTo(top->subImages[toSlot], to);
    } else if (fromSlot >= 0) {
        // Out of its slot: a top-level image right after its former master.
        FirmwareImage* sub = top->subImages[fromSlot];
        // The emptied slot stays null and subImageCount is not lowered, so the other sub-images
        // keep their numbers.
        top->subImages[fromSlot] = nullptr;
        sub->next = top->next;
        top->next = sub;
        renameTo(sub, to);
    } else if (toSlot >= 0) {
        FirmwareImage* img = topLevelById(from);
        // Unlink before looking for the master: for "osos" to "osos1" the search goes by the first
        // four characters and would otherwise find the very image being moved. With it gone, and
        // no other osos listed, a new master "osos@" is made and the image lands in slot 1.
        unlinkTop(img);
        FirmwareImage* master = findOrCreate(to.substr(0, 4) + "@");
        master->subImages[toSlot] = img; // an image already there leaves the list
        master->subImageCount = std::max(master->subImageCount, toSlot + 1);
        renameTo(img, to);
    } else {
        renameTo(top, to);
    }
}

} // namespace

void fw_rename_image(const char* fromName, const char* toName)
{
    std::string from = fromName ? fromName : "";
    std::string to = toName ? toName : "";
    // The whole rename runs as one operation, so a fatal error partway through puts the list back
    // as it was.
    transactional([&] {
        rename(from, to);
        return 0;
    });
}
