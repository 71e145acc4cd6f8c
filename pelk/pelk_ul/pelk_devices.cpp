/*
 * Finds the family's PCI functions through sysfs and describes each one in a dev_info record. A
 * scan of the device directory packs the accepted names into a buffer; the record builder enlarges
 * that buffer until the names fit, then fills each record from the function's directory, its links
 * and its configuration header. Opening a handle runs the same enumeration and keeps a private
 * copy of the one matching record. Nothing is cached between calls, so each call sees the system
 * as it is then. Records own their name lists and virtual function arrays, which must go back
 * through the matching free functions.
 */
#include "pelk/pelk_ul/pelk_devices.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dev_mgt/family_ids.h"
#include "pelk/pelk_ul/pelk_diag.h"
#include "pelk/pelk_ul/pelk_names.h"
#include "pelk/pelk_ul/pelk_ul.h"

namespace {

const char kPciDevices[] = "/sys/bus/pci/devices";

bool ends_with(const char* s, const char* tail)
{
    size_t ls = strlen(s), lt = strlen(tail);
    // The length test comes first, since a tail longer than s would make the pointer start before
    // the string.
    return ls >= lt && strcmp(s + ls - lt, tail) == 0;
}

// First line of a small sysfs file read as a number in any base: 0 when read;
// the errno of a failed open (*opened false) or read; -1 when it holds no number.
int read_number_file(const char* path, bool* opened, unsigned long* value)
{
    *opened = false;
    FILE* f = fopen(path, "r");
    if (!f)
        return errno ? errno : EIO;
    *opened = true;
    char line[64] = {0};
    // Cleared so that the errno read after a failed fgets belongs to this read and not to an
    // earlier call.
    errno = 0;
    const bool got = fgets(line, sizeof(line), f) != nullptr;
    // Taken before fclose, which ends the stream and may change errno.
    const int read_err = ferror(f) ? (errno ? errno : EIO) : 0;
    fclose(f);
    if (read_err)
        return read_err;
    if (!got)
        return -1;
    char* end = nullptr;
    // strtoul reports overflow only through errno, so it must be zero beforehand.
    errno = 0;
    *value = strtoul(line, &end, 0);
    // Only the start of the line has to be a number: "0x10\n" gives 16 with end at the newline. No
    // digits leave end at line, which gives -1.
    return end != line && errno == 0 ? 0 : -1;
}

// One identity file of a function (vendor, device) as a number: 0, or why it
// cannot tell: ENODEV when the function does not exist, ENOTSUP when the file
// is missing or holds no number, else the system's error for the file.
int read_identity_file(const char* devname, const char* file, unsigned long* value)
{
    char path[64];
    int n = snprintf(path, sizeof(path), "%s/%s/%s", kPciDevices, devname, file);
    // The fixed parts take 28 characters, so with 64 bytes a devname of more than 35 characters is
    // refused here instead of being cut to another path.
    if (n < 0 || (size_t)n >= sizeof(path))
        return EINVAL;
    bool opened = false;
    int rc = read_number_file(path, &opened, value);
    // ENOENT alone does not tell a missing function from a missing file, so the function's
    // directory is looked up to decide.
    if (rc == ENOENT) {
        snprintf(path, sizeof(path), "%s/%s", kPciDevices, devname);
        struct stat st;
        if (stat(path, &st) == 0)
            return ENOTSUP;
        return errno == ENOENT ? ENODEV : errno;
    }
    // The internal -1 becomes ENOTSUP, because callers expect 0 or a positive errno value.
    return rc < 0 ? ENOTSUP : rc;
}

// The table must end with -1, the loop's only stop besides a match. Its entries are signed 64-bit,
// so the end mark cannot be mistaken for a PCI id.
bool in_id_table(const int64_t* table, unsigned long id)
{
    for (const int64_t* p = table; *p != -1; ++p)
        if ((unsigned long)*p == id)
            return true;
    return false;
}

// Appends one owned copy of a name to a null-ended list; false when out of memory.
bool append_name(char*** list, int* count, const char* name)
{
    // Two slots beyond the count: one for the new name and one for the closing null. The result
    // goes to a separate variable, so a failed realloc leaves the caller's list intact and still
    // freeable.
    char** grown = (char**)realloc(*list, sizeof(char*) * (size_t)(*count + 2));
    if (!grown)
        return false;
    *list = grown;
    grown[*count] = strdup(name);
    // When strdup fails, the null sits where the list ended before and the count stays, so the
    // caller can still free the list.
    if (!grown[*count]) {
        grown[*count] = nullptr;
        return false;
    }
    ++*count;
    grown[*count] = nullptr;
    return true;
}

// Null comes back for a null source, for an empty list and for lack of memory; only *ok tells the
// last one apart.
char** copy_name_list(char** src, bool* ok)
{
    *ok = true;
    if (!src)
        return nullptr;
    char** out = nullptr;
    int count = 0;
    for (char** p = src; *p; ++p) {
        if (!append_name(&out, &count, *p)) {
            pelk_free_name_list(out);
            *ok = false;
            return nullptr;
        }
    }
    return out;
}

// Gives "NA" when the file cannot be opened and an empty string when it opens but yields no line.
void read_numa_node(const char* path, char out[4096])
{
    FILE* f = fopen(path, "r");
    if (!f) {
        snprintf(out, 4096, "NA");
        return;
    }
    out[0] = '\0';
    if (fgets(out, 4096, f)) {
        char* nl = strchr(out, '\n');
        if (nl)
            *nl = '\0';
    }
    fclose(f);
}

// Every entry below count must be initialised; a zero-filled one is fine, as its null lists are
// skipped.
void free_vf_array(vf_info* arr, int count)
{
    if (!arr)
        return;
    for (int i = 0; i < count; ++i) {
        pelk_free_name_list(arr[i].net_devs);
        pelk_free_name_list(arr[i].ib_devs);
    }
    free(arr);
}

}  // namespace

void pelk_free_name_list(char** list)
{
    if (!list)
        return;
    for (char** p = list; *p; ++p)
        free(*p);
    free(list);
}

int pelk_supported_device_status(const char* devname)
{
    // The name becomes a path component, so a slash or a leading dot, as in "..", could point away
    // from a function's own directory.
    if (!devname || strchr(devname, '/') || devname[0] == '.')
        return EINVAL;
    // Only functions of the family's vendor are ours to touch.
    unsigned long id = 0;
    int rc = read_identity_file(devname, "vendor", &id);
    if (rc != 0)
        return rc;
    if (id != FAMILY_PCI_VENDOR_ID)
        return ENOTSUP;
    rc = read_identity_file(devname, "device", &id);
    if (rc != 0)
        return rc;
    return in_id_table(supported_dev_ids.data(), id) || in_id_table(live_fish_id_database.data(), id) ? 0 : ENOTSUP;
}

// Drops the reason: a function that is absent or whose identity cannot be read counts as
// unsupported, like one of another vendor.
int is_supported_device(const char* devname)
{
    return pelk_supported_device_status(devname) == 0;
}

int read_pci_config_header(u_int16_t domain, u_int8_t bus, u_int8_t dev, u_int8_t func, u_int8_t data[0x40])
{
    char path[128];
    // A PCI function number is 0 to 7, so %d here and %x elsewhere print the same digit.
    snprintf(path, sizeof(path), "%s/%04x:%02x:%02x.%d/config", kPciDevices, domain, bus, dev, func);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    ssize_t got = read(fd, data, 0x40);
    // Saved before close, which may overwrite errno.
    int saved = errno;
    close(fd);
    // Anything but the full 64 bytes is a failure. A short read sets no errno, hence the separate
    // text for it.
    if (got != 0x40) {
        char buf[256];
        pelk_diag(stderr, "Failed to read from (%s): %s\n", path,
                  got < 0 ? strerror_r(saved, buf, sizeof(buf)) : "short read");
        return 1;
    }
    return 0;
}

// Returns 0 when a model with DM_PREFERS_MMAP lists the device id, and also when the header cannot
// be read. An id that no such model lists gives 1.
int check_force_config(unsigned domain, unsigned bus, unsigned dev, unsigned func)
{
    u_int8_t header[0x40];
    if (read_pci_config_header((u_int16_t)domain, (u_int8_t)bus, (u_int8_t)dev, (u_int8_t)func, header))
        return 0;
    // Configuration space is little-endian: bytes 0x34, 0x12 at offsets 2 and 3 give 0x1234.
    u_int16_t dev_id = (u_int16_t)(header[2] | (header[3] << 8));
    for (const device_model* m = dm_models_begin(); m != dm_models_end(); ++m)
        if (dm_model_has(*m, DM_PREFERS_MMAP) && dm_model_has_pci_id(*m, dev_id))
            return 0;
    return 1;
}

// The caller owns the list and frees it with pelk_free_name_list. Null can mean no directory, no
// names or no memory.
char** get_ib_net_devs(int domain, int bus, int dev, int func, int ib)
{
    const char* kind = ib ? "infiniband" : "net";
    char dir_path[256];
    snprintf(dir_path, sizeof(dir_path), "%s/%04x:%02x:%02x.%x/%s", kPciDevices, domain, bus, dev, func, kind);
    char prefix[16];
    snprintf(prefix, sizeof(prefix), "%s:", kind);
    bool by_prefix = false;
    DIR* dir = opendir(dir_path);
    if (!dir) {
        // Older kernels show the names as "<kind>:<name>" entries of the function itself.
        snprintf(dir_path, sizeof(dir_path), "%s/%04x:%02x:%02x.%x", kPciDevices, domain, bus, dev, func);
        dir = opendir(dir_path);
        if (!dir)
            return nullptr;
        by_prefix = true;
    }
    char** list = nullptr;
    int count = 0;
    struct dirent* e;
    while ((e = readdir(dir)) != nullptr) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        const char* name = e->d_name;
        if (by_prefix) {
            const char* at = strstr(name, prefix);
            if (!at)
                continue;
            // Skips the kind, so "net:eth0" is stored as "eth0".
            name = at + strlen(prefix);
        }
        if (!append_name(&list, &count, name)) {
            pelk_diag(stderr, "Memory allocation failure for ib/net devices\n");
            pelk_free_name_list(list);
            closedir(dir);
            return nullptr;
        }
    }
    closedir(dir);
    return list;
}

// Entries come in directory order, not by virtual function number. Null with a count of 0 covers a
// missing directory, no virtual functions and lack of memory.
vf_info* get_vf_info(u_int16_t domain, u_int8_t bus, u_int8_t dev, u_int8_t func, u_int16_t* vfs_count)
{
    *vfs_count = 0;
    char dir_path[256];
    snprintf(dir_path, sizeof(dir_path), "%s/%04x:%02x:%02x.%x", kPciDevices, domain, bus, dev, func);
    DIR* dir = opendir(dir_path);
    if (!dir)
        return nullptr;
    vf_info* arr = nullptr;
    int count = 0;
    struct dirent* e;
    while ((e = readdir(dir)) != nullptr) {
        if (strncmp(e->d_name, "virtfn", 6) != 0)
            continue;
        vf_info* grown = (vf_info*)realloc(arr, sizeof(vf_info) * (size_t)(count + 1));
        if (!grown) {
            free_vf_array(arr, count);
            closedir(dir);
            return nullptr;
        }
        arr = grown;
        // The entry is counted and zeroed at once, so a later failed realloc can free the whole
        // array without meeting wild pointers.
        vf_info* vf = &arr[count++];
        memset(vf, 0, sizeof(*vf));
        char link_path[512];
        char target[128];
        snprintf(link_path, sizeof(link_path), "%s/%s", dir_path, e->d_name);
        ssize_t len = readlink(link_path, target, sizeof(target) - 1);
        if (len < 0)
            continue;  // an unreadable link leaves the entry zero-filled
        // readlink adds no terminator; the size passed to it left one byte free for this.
        target[len] = '\0';
        // Keeps the last path part: "../0000:03:00.1" becomes "0000:03:00.1".
        const char* last = strrchr(target, '/');
        last = last ? last + 1 : target;
        snprintf(vf->dev_name, sizeof(vf->dev_name), "%s", last);
        unsigned d, b, s, f;
        if (pelk_parse_pci_address(vf->dev_name, &d, &b, &s, &f)) {
            vf->domain = (u_int16_t)d;
            vf->bus = (u_int8_t)b;
            vf->dev = (u_int8_t)s;
            vf->func = (u_int8_t)f;
            vf->ib_devs = get_ib_net_devs((int)d, (int)b, (int)s, (int)f, 1);
            vf->net_devs = get_ib_net_devs((int)d, (int)b, (int)s, (int)f, 0);
        }
    }
    closedir(dir);
    *vfs_count = (u_int16_t)count;
    return arr;
}

// Writes the names back to back, each with its terminator, and returns their number; -1 means the
// buffer is too small, -2 that sysfs could not be read. Mask bits other than MDEVS_QELTOR_CR have
// no effect.
int mdevices_v_ul(char* buf, int len, int mask, int verbosity)
{
    if (!(mask & MDEVS_QELTOR_CR))
        return 0;
    DIR* dir = opendir(kPciDevices);
    if (!dir)
        return -2;
    int count = 0;
    int used = 0;
    struct dirent* e;
    while ((e = readdir(dir)) != nullptr) {
        const char* name = e->d_name;
        if (name[0] == '.')
            continue;
        size_t nlen = strlen(name);
        // Verbosity 0 keeps only names ending in ".0" and drops those with a physfn link, which
        // marks a virtual function. "0000:03:00.1" goes at the first test; "0000:03:10.0" gets the
        // link check; "0000:03:00.0" passes without it.
        if (verbosity == 0) {
            if (nlen >= 3 && !ends_with(name, ".0"))
                continue;
            if (nlen > 4 && !ends_with(name, "00.0")) {
                char physfn[128];
                struct stat st;
                snprintf(physfn, sizeof(physfn), "%s/%.34s/physfn", kPciDevices, name);
                if (stat(physfn, &st) == 0)
                    continue;
            }
        }
        char vendor_path[128];
        snprintf(vendor_path, sizeof(vendor_path), "%s/%.34s/vendor", kPciDevices, name);
        bool opened = false;
        unsigned long vendor = 0;
        const int read_rc = read_number_file(vendor_path, &opened, &vendor);
        // A vendor file that cannot be opened ends the scan, while one that opens but holds no
        // usable number only skips its function.
        if (!opened) {
            closedir(dir);
            return -2;
        }
        if (read_rc != 0 || vendor != FAMILY_PCI_VENDOR_ID || !is_supported_device(name))
            continue;
        // With len 26, two 12-character names fill the buffer exactly (13 + 13); a third would
        // need 39 and gives -1.
        if (used + (int)nlen + 1 > len) {
            closedir(dir);
            return -1;
        }
        memcpy(buf + used, name, nlen + 1);
        used += (int)nlen + 1;
        ++count;
    }
    closedir(dir);
    return count;
}

int mdevices(char* buf, int len, int mask)
{
    return mdevices_v_ul(buf, len, mask, 0);
}
int mdevices_v(char* buf, int len, int mask, int verbosity)
{
    return mdevices_v_ul(buf, len, mask, verbosity);
}

dev_info* mdevices_info(int mask, int* len)
{
    return mdevices_info_v(mask, len, 0);
}

dev_info* mdevices_info_v(int mask, int* len, int verbosity)
{
    *len = 0;
    int size = 4096;
    char* names = nullptr;
    int count;
    // Each try scans again from the start with double the space. The first 4096 bytes hold 315
    // names of 12 characters. Only -1 repeats the loop; a failed scan (-2) ends below as null,
    // just like finding nothing.
    for (;;) {
        char* grown = (char*)realloc(names, (size_t)size);
        if (!grown) {
            free(names);
            return nullptr;
        }
        names = grown;
        count = mdevices_v_ul(names, size, mask, verbosity);
        if (count != -1)
            break;
        size *= 2;
    }
    if (count <= 0) {
        free(names);
        return nullptr;
    }
    // Zero-filled, so mdevices_info_destroy can release the array even when only some records are
    // complete.
    dev_info* arr = (dev_info*)calloc((size_t)count, sizeof(dev_info));
    if (!arr) {
        free(names);
        return nullptr;
    }
    const char* name = names;
    for (int i = 0; i < count; ++i, name += strlen(name) + 1) {
        dev_info* di = &arr[i];
        di->type = MDEVS_QELTOR_CR;
        di->ul_mode = 1;
        snprintf(di->dev_name, sizeof(di->dev_name), "%s", name);
        snprintf(di->pci.cr_dev, sizeof(di->pci.cr_dev), "%s", name);
        unsigned d, b, s, f;
        // One name that does not parse discards the entire result, including records already
        // filled.
        if (!pelk_parse_pci_address(name, &d, &b, &s, &f)) {
            mdevices_info_destroy(arr, count);
            free(names);
            return nullptr;
        }
        di->pci.domain = (u_int16_t)d;
        di->pci.bus = (u_int8_t)b;
        di->pci.dev = (u_int8_t)s;
        di->pci.func = (u_int8_t)f;
        snprintf(di->pci.conf_dev, sizeof(di->pci.conf_dev), "%s/%04x:%02x:%02x.%x/config", kPciDevices, d, b, s, f);
        di->pci.ib_devs = get_ib_net_devs((int)d, (int)b, (int)s, (int)f, 1);
        di->pci.net_devs = get_ib_net_devs((int)d, (int)b, (int)s, (int)f, 0);
        char numa_path[128];
        snprintf(numa_path, sizeof(numa_path), "%s/%04x:%02x:%02x.%d/numa_node", kPciDevices, d, b, s, f);
        read_numa_node(numa_path, di->pci.numa_node);
        di->pci.virtfn_arr = get_vf_info((u_int16_t)d, (u_int8_t)b, (u_int8_t)s, (u_int8_t)f, &di->pci.virtfn_count);
        u_int8_t header[0x40];
        // Without a readable header the record is kept, with its ids and class left at 0.
        if (read_pci_config_header((u_int16_t)d, (u_int8_t)b, (u_int8_t)s, (u_int8_t)f, header) == 0) {
            di->pci.vend_id = (u_int16_t)(header[0] | (header[1] << 8));
            di->pci.dev_id = (u_int16_t)(header[2] | (header[3] << 8));
            u_int32_t class_word = (u_int32_t)header[8] | ((u_int32_t)header[9] << 8) | ((u_int32_t)header[10] << 16) |
                                   ((u_int32_t)header[11] << 24);
            // Drops the revision in the low byte: bytes 01 00 00 02 form 0x02000001, which leaves
            // class 0x020000.
            di->pci.class_id = class_word >> 8;
            di->pci.subsys_vend_id = (u_int16_t)(header[44] | (header[45] << 8));
            di->pci.subsys_id = (u_int16_t)(header[46] | (header[47] << 8));
        }
    }
    free(names);
    *len = count;
    return arr;
}

// len must be the count that came with the array, since no end mark exists. Null is accepted.
void mdevices_info_destroy(dev_info* dev_info, int len)
{
    if (!dev_info)
        return;
    for (int i = 0; i < len; ++i) {
        pelk_free_name_list(dev_info[i].pci.ib_devs);
        pelk_free_name_list(dev_info[i].pci.net_devs);
        free_vf_array(dev_info[i].pci.virtfn_arr, dev_info[i].pci.virtfn_count);
    }
    free(dev_info);
}

// Returns 0 with mf->dinfo set, 1 when no enumerated function has this address, or 2, 3 and 4 when
// memory runs out for the record, its ib list or its net list. Only the memory failures set errno,
// and no failure changes mf->dinfo.
int init_dev_info_ul(mfile* mf, const char* dev_name, unsigned domain, unsigned bus, unsigned dev, unsigned func)
{
    int count = 0;
    // Verbosity 1 lists functions other than .0 and virtual ones too, so any supported address can
    // match.
    dev_info* all = mdevices_info_v(MDEVS_ALL, &count, 1);
    int rc = 1;
    for (int i = 0; i < count; ++i) {
        const dev_info& src = all[i];
        if (src.pci.domain != domain || src.pci.bus != bus || src.pci.dev != dev || src.pci.func != func)
            continue;
        dev_info* copy = (dev_info*)malloc(sizeof(dev_info));
        if (!copy) {
            errno = ENOMEM;
            rc = 2;
            break;
        }
        // The plain copy shares its pointers with the source, which is destroyed below. Each one
        // must be replaced first, or the handle would hold freed memory; the virtual function
        // array is dropped and the name lists are duplicated.
        memcpy(copy, &src, sizeof(dev_info));
        snprintf(copy->dev_name, sizeof(copy->dev_name), "%s", dev_name);
        copy->pci.virtfn_arr = nullptr;
        copy->pci.virtfn_count = 0;
        bool ok_ib = true, ok_net = true;
        copy->pci.ib_devs = copy_name_list(src.pci.ib_devs, &ok_ib);
        copy->pci.net_devs = ok_ib ? copy_name_list(src.pci.net_devs, &ok_net) : nullptr;
        if (!ok_ib || !ok_net) {
            // Only the ib list can exist at this point, as a failed copy returns null and the net
            // copy runs after the ib one succeeds.
            pelk_free_name_list(copy->pci.ib_devs);
            free(copy);
            errno = ENOMEM;
            rc = ok_ib ? 4 : 3;
            break;
        }
        mf->dinfo = copy;
        rc = 0;
        break;
    }
    mdevices_info_destroy(all, count);
    return rc;
}
