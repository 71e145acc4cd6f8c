// Opening and closing an in-band handle: the name, the settings from the
// environment, the datagram library loaded by name and the local port.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dev_mgt/device_models.h"
#include "pelk/pelk_ul/pelk_diag.h"
#include "pelk/pelk_ul/pelk_ib.h"
#include "pelk/pelk_ul/pelk_ib_ctx.h"
#include "pelk/pelk_ul/pelk_ul.h"

namespace {

// Tried in this order; the first library that loads is used.
const char* const kLibraryNames[] = {"libibmad.so.5", "libibmad.so.12"};
const int kDefaultTimeoutMs = 1000;
const int kDefaultRetries = 3;
// Bounds of the settings: a datagram waits at most a minute, and is sent at
// most 100 times.
const unsigned long long kMaxTimeoutMs = 60000;
const unsigned long long kMaxRetries = 100;
const unsigned long long kMaxServiceLevel = 15;
const unsigned long long kMaxPortNumber = 255;

// Looks up one library function and stores it in the context. A missing optional function leaves a
// null pointer and still counts as success, so callers must test those pointers before use.
template <typename Fn>
bool bind(void* lib, const char* name, Fn* out, bool required)
{
    // Clears an older error, so that the text read after a failed lookup belongs to this lookup.
    dlerror();
    *out = reinterpret_cast<Fn>(dlsym(lib, name));
    if (*out || !required)
        return true;
    const char* err = dlerror();
    ibvs_error("%s", err ? err : name);
    return false;
}

// Loads the library and binds its functions, stopping at the first required name that is missing.
// On failure the context may be half filled, and the caller hands it to release.
bool load_library(ibvs_mad* h)
{
    const char* err = nullptr;
    for (const char* name : kLibraryNames) {
        h->dl_handle = dlopen(name, RTLD_LAZY);
        if (h->dl_handle)
            break;
        err = dlerror();
    }
    if (!h->dl_handle) {
        ibvs_error("%s", err ? err : "libibmad not found");
        return false;
    }
    void* lib = h->dl_handle;
    dlerror();
    h->ibdebug = static_cast<int*>(dlsym(lib, "ibdebug"));
    if (!h->ibdebug) {
        const char* e = dlerror();
        ibvs_error("%s", e ? e : "ibdebug");
        return false;
    }
    return bind(lib, "mad_rpc_open_port", &h->mad_rpc_open_port, true) &&
           bind(lib, "mad_rpc_close_port", &h->mad_rpc_close_port, true) &&
           bind(lib, "ib_vendor_call_via", &h->ib_vendor_call_via, true) &&
           bind(lib, "ib_resolve_portid_str_via", &h->ib_resolve_portid_str_via, true) &&
           bind(lib, "smp_query_via", &h->smp_query_via, true) &&
           bind(lib, "smp_query_status_via", &h->smp_query_status_via, false) &&
           bind(lib, "smp_set_via", &h->smp_set_via, true) &&
           bind(lib, "smp_set_status_via", &h->smp_set_status_via, false) &&
           bind(lib, "mad_rpc_set_retries", &h->mad_rpc_set_retries, true) &&
           bind(lib, "mad_rpc_set_timeout", &h->mad_rpc_set_timeout, true) &&
           bind(lib, "mad_get_field", &h->mad_get_field, true) && bind(lib, "portid2str", &h->portid2str, true);
}

// Works on a partly built context, because calloc left the unset members null. The port must be
// closed before dlclose, since the closing function lives in the library being unloaded.
void release(ibvs_mad* h)
{
    if (h->srcport && h->mad_rpc_close_port)
        h->mad_rpc_close_port(h->srcport);
    if (h->dl_handle)
        dlclose(h->dl_handle);
    free(h);
}

// Timeout, retries and vendor key from the environment; a bad value keeps the default.
void read_settings(ibvs_mad* h)
{
    h->retries_num = kDefaultRetries;
    h->timeout = kDefaultTimeoutMs;
    unsigned long long v = 0;
    struct Setting {
        const char* name;
        int base;
        unsigned long long min, max;
    };
    // The loop below chooses the field by row index, so the order of the rows must match its
    // tests. The key row uses base 0, so it accepts hexadecimal with a 0x prefix; the other two
    // are decimal only.
    const Setting settings[] = {{"PELK_IB_TIMEOUT", 10, 1, kMaxTimeoutMs},
                                {"PELK_IB_RETRIES", 10, 0, kMaxRetries},
                                {"PELK_IB_VKEY", 0, 0, ULLONG_MAX}};
    for (int i = 0; i < 3; ++i) {
        const Setting& s = settings[i];
        IbEnvResult r = ib_env_number(s.name, s.base, s.min, s.max, &v);
        if (r == IB_ENV_BAD_FORMAT)
            pelk_diag(stderr, "-W- Bad %s env var format. Ignoring\n", s.name);
        if (r == IB_ENV_OUT_OF_RANGE)
            pelk_diag(stderr, "-W- Bad %s env var value (not %llu to %llu). Ignoring\n", s.name, s.min, s.max);
        // v may still hold the value of an earlier row here, so it must not be stored unless this
        // row was parsed.
        if (r != IB_ENV_OK)
            continue;
        if (i == 0)
            h->timeout = (int)v;
        if (i == 1)
            h->retries_num = (int)v;
        if (i == 2)
            h->vkey = v;
    }
}

// The older adapters (Arvexa2 to Tolmera, Kelvane, Halvik, Halvik2, Lumora) keep
// vendor-class CR access even when the first GMP read fails; so does a node that
// reports no id.
bool device_id_listed(u_int32_t dev_id)
{
    // A node without an id gives no ground for ruling GMPs out.
    if (dev_id == 0)
        return true;
    for (const device_model* m = dm_models_begin(); m != dm_models_end(); ++m)
        if (dm_model_has(*m, DM_GMP_CR_ALWAYS) && dm_model_has_pci_id(*m, dev_id))
            return true;
    return false;
}

// Whether CR words can travel in vendor-class GMPs to this node.
bool gmp_cr_usable(mfile* mf, ibvs_mad* h)
{
    u_int32_t word = 0;
    // mib_read4 chooses the datagram type by this flag, so it must be cleared for the probe to
    // travel as a GMP. The caller sets it to its final value.
    h->use_smp = 0;
    if (mib_read4(mf, CR_HW_ID_ADDR, &word) == 4)
        return true;
    u_int8_t node_info[IB_SMP_DATA_SIZE] = {0};
    // The GMP read failed, so the node is asked for its device id by SMP, a separate path. If that
    // gets no answer either, the choice stays with GMPs; only a known id outside the list leads to
    // SMPs.
    if (!h->smp_query_via(node_info, &h->portid, IB_ATTR_NODE_INFO, 0, 0, h->srcport))
        return true;
    return device_id_listed(h->mad_get_field(node_info, 0, IB_NODE_DEVID_F));
}

// Called only after GMPs were chosen for a "lid-" name. A value above 15 is reported and ignored
// just like one that is no number.
void apply_service_level(ibvs_mad* h)
{
    unsigned long long sl = 0;
    IbEnvResult r = ib_env_number("PELK_IB_SL", 0, 0, kMaxServiceLevel, &sl);
    if (r == IB_ENV_OK) {
        h->portid.sl = (uint8_t)sl;
    } else if (r != IB_ENV_UNSET) {
        pelk_diag(stderr, "-E- Failed to parse env var %s (%s). Ignorring\n", "PELK_IB_SL", getenv("PELK_IB_SL"));
    }
}

}  // namespace

// Formats into a fixed buffer, so a text longer than 511 characters is cut, and sends the line to
// standard error.
void ibvs_error(const char* fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    pelk_diag(stderr, "-E- ibvsmad : %s\n", text);
}

ibvs_mad* ibvs_ctx(mfile* mf, const char* what)
{
    ibvs_mad* h = mf ? static_cast<ibvs_mad*>(mf->ctx) : nullptr;
    if (!h && what)
        ibvs_error("%s failed. Null Param.", what);
    return h;
}

// Stores into out only on IB_ENV_OK, so a caller's default survives a bad value. In base 0, "0x10"
// gives 16; in base 10 the same text stops at the x and is a format error.
IbEnvResult ib_parse_number(const char* text, int base, unsigned long long min, unsigned long long max,
                            unsigned long long* out)
{
    // strtoull takes a sign and wraps a negative number around: refuse both.
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '-' || *p == '+' || *p == '\0')
        return IB_ENV_BAD_FORMAT;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success. With max at ULLONG_MAX, as
    // for the key, errno is the only sign that the number was too large.
    errno = 0;
    unsigned long long v = strtoull(text, &end, base);
    // Catches text without digits too, since end then still points at its start. Trailing blanks
    // also count as a bad format.
    if (*end != '\0')
        return IB_ENV_BAD_FORMAT;
    if (errno == ERANGE || v < min || v > max)
        return IB_ENV_OUT_OF_RANGE;
    *out = v;
    return IB_ENV_OK;
}

IbEnvResult ib_env_number(const char* name, int base, unsigned long long min, unsigned long long max,
                          unsigned long long* out)
{
    const char* text = getenv(name);
    return text ? ib_parse_number(text, base, min, max, out) : IB_ENV_UNSET;
}

int pelk_inband_open(mfile* mf, const char* name)
{
    mf->flags = (Mdevs)(mf->flags | MDEVS_IB);
    mf->tp = QORV_IB;
    pelk_use_transport(mf, &pelk_transport_inband, PELK_MAIN_TRANSPORT);
    const char* start = nullptr;
    // "iblid-" must be tried before "lid-", which it contains: "iblid-5" would otherwise be cut to
    // "lid-5" and take the probing path. Text in front of the prefix is dropped.
    for (const char* prefix : {"ibdr-", "iblid-", "lid-"}) {
        start = strstr(name, prefix);
        if (start)
            break;
    }
    if (!start) {
        errno = EINVAL;
        return -1;
    }
    return mib_open(start, mf, 0);
}

// Builds the context step by step: name, settings, library, port, destination. It is stored in the
// handle only once the destination is resolved; on an earlier failure it is freed and mf->ctx
// stays as it was. The last argument is ignored.
int mib_open(const char* name, mfile* mf, int)
{
    if (!name || !mf) {
        ibvs_error("Bad(null) device argument for inband access");
        errno = EINVAL;
        return -1;
    }
    ibvs_mad* h = static_cast<ibvs_mad*>(calloc(1, sizeof(ibvs_mad)));
    if (!h) {
        ibvs_error("can't allocate ibvsmad_mfile");
        errno = ENOMEM;
        return -1;
    }
    // Set only for plain "lid-" names, where the datagram type is found by trying. The two other
    // prefixes fix it to SMPs.
    bool probe = false;
    const char* dest = nullptr;
    if (strncmp(name, "ibdr-", 5) == 0) {
        h->dest_type = IB_DEST_DRPATH;
        h->use_smp = 1;
        dest = name + 5;
    } else if (strncmp(name, "iblid-", 6) == 0) {
        h->dest_type = IB_DEST_LID;
        h->use_smp = 1;
        dest = name + 6;
    } else if (const char* lid = strstr(name, "lid-")) {
        h->dest_type = IB_DEST_LID;
        h->use_smp = 1;
        probe = true;
        dest = lid + 4;
    } else {
        ibvs_error("Bad device argument for inband access");
        free(h);
        errno = EINVAL;
        return -1;
    }

    // destination[,local device[,port]]
    std::string destination(dest);
    std::string local_device;
    bool has_device = false;
    int port = 0;
    // "lid-12,dev0,2" splits into destination 12, device dev0 and port 2. With "lid-12,,2" the
    // device is empty and is later passed as null, which leaves its choice to the library.
    size_t comma = destination.find(',');
    if (comma != std::string::npos) {
        local_device = destination.substr(comma + 1);
        destination.resize(comma);
        has_device = true;
        size_t second = local_device.find(',');
        if (second != std::string::npos) {
            std::string port_text = local_device.substr(second + 1);
            local_device.resize(second);
            unsigned long long v = 0;
            // Base 0 accepts a hexadecimal port as well; a number above 255 or an empty text after
            // the comma fails the open instead of falling back to port 0.
            if (ib_parse_number(port_text.c_str(), 0, 0, kMaxPortNumber, &v) != IB_ENV_OK) {
                ibvs_error("Bad port number format (%s)", port_text.c_str());
                free(h);
                errno = EINVAL;
                return -1;
            }
            port = (int)v;
        }
    }
    read_settings(h);
    // The library expects commas between the hops, so 0.1.3 becomes 0,1,3. This must come after
    // the split above, which would otherwise cut the route at its first hop.
    if (h->dest_type == IB_DEST_DRPATH)
        for (char& c : destination)
            if (c == '.')
                c = ',';

    if (!load_library(h)) {
        // errno is set after release, whose library calls may change it.
        release(h);
        errno = ENOENT;
        return -1;
    }
    unsigned long long debug = 0;
    // INT_MAX is the upper bound because the library's debug level is an int. The variable is
    // global in the library, so the level affects other handles that use it too.
    IbEnvResult dr = ib_env_number("PELK_IBMAD_DEBUG", 10, 0, INT_MAX, &debug);
    if (dr == IB_ENV_OK)
        *h->ibdebug = (int)debug;
    else if (dr != IB_ENV_UNSET)
        pelk_diag(stderr, "-W- Bad %s env var format. Ignoring\n", "PELK_IBMAD_DEBUG");

    int classes[] = {0x01, 0x81, 0x0a, 0x09};  // SMI, directed-route SMI, the two vendor classes
    // The library takes a writable string, hence the pointer into local_device, which outlives the
    // call.
    char* device = has_device && !local_device.empty() ? &local_device[0] : nullptr;
    h->srcport = h->mad_rpc_open_port(device, port, classes, 4);
    if (!h->srcport) {
        release(h);
        errno = EINVAL;
        return -1;
    }
    // Both settings belong to the port, so they are made before anything is sent through it.
    h->mad_rpc_set_retries(h->srcport, h->retries_num);
    h->mad_rpc_set_timeout(h->srcport, h->timeout);
    if (h->ib_resolve_portid_str_via(&h->portid, &destination[0], h->dest_type, nullptr, h->srcport) < 0) {
        ibvs_error("can't resolve destination port %s", destination.c_str());
        release(h);
        errno = EINVAL;
        return -1;
    }
    // The probe reads through mib_read4, which takes the context from the handle, so it must be
    // stored before gmp_cr_usable runs.
    mf->ctx = h;
    if (probe) {
        if (gmp_cr_usable(mf, h)) {
            h->use_smp = 0;
            apply_service_level(h);
        } else {
            h->use_smp = 1;
        }
    }
    return 0;
}

// Accepts a null handle or one without a context. Clearing ctx keeps a second close from releasing
// the context again, and makes later reads and writes fail with EINVAL.
int mib_close(mfile* mf)
{
    ibvs_mad* h = ibvs_ctx(mf, nullptr);
    if (h)
        release(h);
    if (mf)
        mf->ctx = nullptr;
    return 0;
}
