/*
 * Turns the text given for a device into an access type, a flag that says whether the transport is
 * forced, and the four PCI numbers. The parser tries the forms in a fixed order: sysfs and proc
 * paths, in-band names, InfiniBand device names, bare PCI addresses, then the pciconf- prefix.
 * Paths and in-band names return at once with the transport forced. The other forms first yield a
 * PCI function, whose kernel driver nodes under /dev may then override the type.
 */
#include "pelk/pelk_ul/pelk_names.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kivo_utils/hex_digit.h"
#include "pelk/pelk_ul/pelk_devices.h"
#include "pelk/pelk_ul/pelk_diag.h"

namespace {

// The widths of a PCI address: 16-bit domain, 8-bit bus, 5-bit device and 3-bit function. Numbers
// within them print as exactly dddd:bb:dd.f, 12 characters, which the small name buffers count on.
const unsigned kMaxDomain = 0xffff, kMaxBus = 0xff, kMaxDev = 0x1f, kMaxFunc = 0x7;

bool ends_with(const char* s, size_t len, const char* tail)
{
    // len must be the length of s. It is compared first, so that s + len - n never points before
    // the start of a short name.
    size_t n = strlen(tail);
    return len >= n && strcmp(s + len - n, tail) == 0;
}

bool starts_with(const char* s, const char* head)
{
    return strncmp(s, head, strlen(head)) == 0;
}

// Reads 1 to 8 hex digits; advances p.
bool read_hex(const char*& p, unsigned* value)
{
    // Eight hex digits fill 32 bits, so v cannot overflow. A ninth digit stays at p, where the
    // callers expect a separator or the end and refuse the name.
    unsigned v = 0;
    int n = 0;
    while (n < 8) {
        const int d = hex_digit_value(*p);
        if (d < 0)
            break;
        v = v * 16 + (unsigned)d;
        ++p;
        ++n;
    }
    *value = v;
    return n > 0;
}

bool in_range(unsigned domain, unsigned bus, unsigned dev, unsigned func)
{
    return domain <= kMaxDomain && bus <= kMaxBus && dev <= kMaxDev && func <= kMaxFunc;
}

MType parse_failure(const char* name)
{
    // The message is printed before errno is set, so that printing cannot change the value the
    // caller sees.
    pelk_diag(stderr, "Unable to parse device name %s\n", name);
    errno = EINVAL;
    return (MType)0;
}

// A path name is accepted only when rebuilding it from its numbers gives the
// same text: no "..", no other tail, no odd spelling of a number.
bool parse_canonical_path(const char* name, unsigned* domain, unsigned* bus, unsigned* dev, unsigned* func)
{
    static const char* const kSysfsTails[] = {"config", "resource0"};
    char rebuilt[128];
    unsigned d = 0, b = 0, s = 0, f = 0;
    for (const char* tail : kSysfsTails) {
        char slash_tail[16];
        snprintf(slash_tail, sizeof(slash_tail), "/%s", tail);
        if (!ends_with(name, strlen(name), slash_tail))
            continue;
        // Four converted numbers prove little, since %x also takes unpadded digits and sscanf
        // ignores text after the last one. The comparison with the rebuilt path decides:
        // "/sys/bus/pci/devices/0:3:0.0/config" scans well but is rebuilt with "0000:03:00.0" and
        // refused.
        if (sscanf(name, "/sys/bus/pci/devices/%x:%x:%x.%x", &d, &b, &s, &f) != 4)
            return false;
        if (!in_range(d, b, s, f))
            return false;
        snprintf(rebuilt, sizeof(rebuilt), "/sys/bus/pci/devices/%04x:%02x:%02x.%x/%s", d, b, s, f, tail);
        if (strcmp(rebuilt, name) != 0)
            return false;
        *domain = d, *bus = b, *dev = s, *func = f;
        return true;
    }
    if (!starts_with(name, "/proc/bus/pci/"))
        return false;
    // The form with a domain goes first. On "/proc/bus/pci/03/00.0" it stops at the slash after
    // one number, and the three-number form below takes the name with domain 0.
    if (sscanf(name, "/proc/bus/pci/%x:%x/%x.%x", &d, &b, &s, &f) == 4) {
        snprintf(rebuilt, sizeof(rebuilt), "/proc/bus/pci/%04x:%02x/%02x.%x", d, b, s, f);
    } else if (sscanf(name, "/proc/bus/pci/%x/%x.%x", &b, &s, &f) == 3) {
        d = 0;
        snprintf(rebuilt, sizeof(rebuilt), "/proc/bus/pci/%02x/%02x.%x", b, s, f);
    } else {
        return false;
    }
    if (!in_range(d, b, s, f) || strcmp(rebuilt, name) != 0)
        return false;
    *domain = d, *bus = b, *dev = s, *func = f;
    return true;
}

// "vohca<n>", "vrqa4_<n>" or "vrqa5_<n>" with <n> hex digits and nothing else.
bool is_ib_device_name(const char* name, bool* prefer_config)
{
    static const char* const kPrefixes[] = {"vohca", "vrqa4_", "vrqa5_"};
    for (const char* prefix : kPrefixes) {
        if (!starts_with(name, prefix))
            continue;
        const char* p = name + strlen(prefix);
        unsigned n;
        // Needs at least one digit and nothing after the digits, so a matching name cannot carry a
        // slash or ".." into the sysfs path built from it. prefer_config is written only on a
        // match.
        if (read_hex(p, &n) && *p == '\0') {
            *prefer_config = strcmp(prefix, "vrqa5_") == 0;
            return true;
        }
    }
    return false;
}

// The PCI function behind an InfiniBand device name, from its sysfs link.
MType parse_ib_device(const char* name, unsigned* domain, unsigned* bus, unsigned* dev, unsigned* func)
{
    char path[4048];
    char link[4048];
    int n = snprintf(path, sizeof(path), "/sys/class/infiniband/%s/device", name);
    if (n < 0 || (size_t)n >= sizeof(path)) {
        pelk_diag(stderr, "Unable to print device name %s\n", name);
        return parse_failure(name);
    }
    // readlink adds no NUL, so one byte of the buffer is kept back for the terminator.
    ssize_t len = readlink(path, link, sizeof(link) - 1);
    if (len < 0) {
        // Kept because the two diagnostics may change errno before the caller reads it.
        int saved = errno;
        pelk_diag_errno("read link");
        pelk_diag(stderr, "Unable to read link %s\n", path);
        errno = saved;
        return (MType)0;
    }
    link[len] = '\0';
    const char* last = strrchr(link, '/');
    last = last ? last + 1 : link;
    // The last part of the link must be an address with its domain. Equal first and last colons
    // mean there is only one, as in "03:00.0", which is refused; "0000:03:00.0" has two.
    if (!pelk_parse_pci_address(last, domain, bus, dev, func) || strchr(last, ':') == strrchr(last, ':'))
        return parse_failure(name);
    return QORV_PCICONF;
}

}  // namespace

int pelk_parse_pci_address(const char* text, unsigned* domain, unsigned* bus, unsigned* dev, unsigned* func)
{
    // Numbers are gathered in reading order. "0000:03:00.1" gives count 4, and "03:00.1" gives
    // count 3 with the domain taken as 0.
    unsigned n[4];
    int count = 0;
    bool dotted = false;
    const char* p = text;
    // Numbers separated by ':' with a '.' before the last one.
    while (count < 4) {
        if (!read_hex(p, &n[count]))
            return 0;
        ++count;
        if (*p == ':') {
            ++p;
            continue;
        }
        if (*p == '.') {
            // n has four places, so a dot after four numbers is refused before a fifth would be
            // stored.
            if (count > 3)
                return 0;
            ++p;
            if (!read_hex(p, &n[count]))
                return 0;
            ++count;
            dotted = true;
            break;
        }
        return 0;
    }
    if (!dotted || *p != '\0' || (count != 3 && count != 4))
        return 0;
    // Bus, device and function are counted from the end, which serves both lengths. The outputs
    // are written only after the range check, so a refused text leaves them as they were.
    unsigned d = count == 4 ? n[0] : 0;
    unsigned b = n[count - 3], s = n[count - 2], f = n[count - 1];
    if (!in_range(d, b, s, f))
        return 0;
    *domain = d, *bus = b, *dev = s, *func = f;
    return 1;
}

MType pelk_parse_name(const char* name, int* force, unsigned* domain, unsigned* bus, unsigned* dev, unsigned* func)
{
    if (!name) {
        errno = EINVAL;
        return (MType)0;
    }
    size_t len = strlen(name);
    *force = 0;
    *domain = *bus = *dev = *func = 0;

    // Paths force their transport and must be canonical.
    bool is_config = len > 7 && ends_with(name, len, "/config");
    // 7 and 10 are the lengths of the tails themselves, so a name that is nothing but a tail is
    // not taken for a path.
    bool is_resource = !is_config && len > 10 && ends_with(name, len, "/resource0");
    bool is_proc = !is_config && !is_resource && starts_with(name, "/proc/bus/pci/");
    if (is_config || is_resource || is_proc) {
        if (!parse_canonical_path(name, domain, bus, dev, func))
            return parse_failure(name);
        *force = 1;
        return is_resource ? QORV_PCI : QORV_PCICONF;
    }

    // These marks may stand anywhere in the name. The PCI numbers stay 0, as such a name gives no
    // PCI function.
    if (strstr(name, "lid-") || strstr(name, "ibdr-")) {
        *force = 1;
        return QORV_IB;
    }

    bool force_config = false;
    bool prefer_config = false;
    if (is_ib_device_name(name, &prefer_config)) {
        if (parse_ib_device(name, domain, bus, dev, func) == 0)
            return (MType)0;
        force_config = prefer_config;
    } else if (pelk_parse_pci_address(name, domain, bus, dev, func)) {
        force_config = check_force_config(*domain, *bus, *dev, *func) != 0;
    } else if (starts_with(name, "pciconf-") &&
               pelk_parse_pci_address(name + strlen("pciconf-"), domain, bus, dev, func)) {
        force_config = true;
    } else {
        return parse_failure(name);
    }

    // The kernel driver's nodes, when present, take precedence.
    char node[64];
    struct stat st;
    // The node ending in _qorvcr is looked for first and wins when both exist. Either one
    // overrides force_config, even for a pciconf- name, while force stays 0.
    snprintf(node, sizeof(node), "/dev/%4.4x:%2.2x:%2.2x.%1.1x_qorvcr", *domain, *bus, *dev, *func);
    if (stat(node, &st) == 0)
        return QORV_DRIVER_CR;
    snprintf(node, sizeof(node), "/dev/%4.4x:%2.2x:%2.2x.%1.1x_qorvconf", *domain, *bus, *dev, *func);
    if (stat(node, &st) == 0)
        return QORV_DRIVER_CONF;
    return force_config ? QORV_PCICONF : QORV_PCI;
}
