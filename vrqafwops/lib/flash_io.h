// Object access to a device's flash: FBase is the flash I/O interface, Flash its
// implementation over one SPI flash library handle. Operations return success
// as a bool and keep the last error text; every flash access runs inside the
// signal-deferral bracket, so termination and cancellation signals act after it.
#ifndef VANTREL_VRQAFWOPS_FLASH_IO_H
#define VANTREL_VRQAFWOPS_FLASH_IO_H

#include <sys/types.h>

#include <functional>
#include <vector>

#include "vedude/vedude.h"
#include "vrqafwops/lib/torvik_err_msg.h"

class Crc16 {
public:
    explicit Crc16(bool debug = false) : _crc(0xffff), _debug(debug) {}
    void add(u_int32_t word);
    void finish();
    u_int16_t get() const { return _crc; }
    void clear() { _crc = 0xffff; }

private:
    u_int16_t _crc;
    bool _debug;
};

typedef struct ext_flash_attr {
    u_int8_t banks_num;
    u_int32_t hw_dev_id;
    u_int32_t rev_id;
    char* type_str;
    u_int32_t size;
    u_int32_t sector_size;
    int block_write;
    int command_set;
    u_int8_t quad_en_support;
    u_int8_t dummy_cycles_support;
    u_int8_t quad_en;
    MfError mf_get_quad_en_rc;
    u_int8_t dummy_cycles;
    MfError mf_get_dummy_cycles_rc;
    u_int8_t write_protect_support;
    write_protect_info_t protect_info_array[4];
    MfError mf_get_write_protect_rc_array[4];
} ext_flash_attr_t;

// The flash I/O interface. An operation a class does not offer fails with the
// text "Operation not supported by this flash object." (false, 0 or none), so
// each class overrides only what it offers.
class FBase : public TorvikErrMsg {
public:
    virtual ~FBase() {}

    virtual bool open(uefi_Dev_t* uefi_dev, uefi_dev_extra_t* uefi_extra, bool force_lock = false, bool advErr = true);
    virtual bool open(const char* name, bool force_lock = false, bool read_only = false);
    virtual bool open(const char* device, bool force_lock, bool read_only, int num_of_banks,
                      flash_params_t* flash_params, int ignore_cashe_replacement, bool advErr = true,
                      int arv3_fw_access = 0);
    virtual bool is_fifth_gen() { return false; }
    virtual void close() {}
    virtual bool read(u_int32_t addr, u_int32_t* data);
    virtual bool read(u_int32_t addr, void* data, int len, bool verbose = false, const char* message = "");
    virtual bool read_modify_write(u_int32_t addr, void* data, int cnt, bool noerase = false);
    virtual bool read_modify_write_phy(u_int32_t addr, void* data, int cnt, bool noerase = false);
    virtual bool write(u_int32_t addr, void* data, int cnt, bool noerase = false);
    virtual bool write_phy(u_int32_t addr, void* data, int cnt, bool noerase = false);
    virtual bool write(u_int32_t addr, u_int32_t data);
    virtual bool set_flash_working_mode(int mode);
    virtual int get_flash_working_mode() { return 0; }
    virtual bool sw_reset();
    virtual bool set_no_flash_verify(bool val);
    virtual u_int32_t get_sector_size() { return 0; }
    virtual u_int32_t get_size() { return 0; }
    virtual u_int32_t get_dev_id() { return 0; }
    virtual u_int32_t get_rev_id() { return 0; }
    virtual mfile* getMfileObj() { return nullptr; }
    virtual vedude* getVedudeObj() { return nullptr; }
    virtual bool erase_sector(u_int32_t addr);
    virtual BinIdT get_bin_id() { return UNKNOWN_BIN; }
    virtual void set_address_convertor(u_int32_t log2_chunk_size, bool is_image_in_odd_chunks)
    {
        _log2_chunk_size = log2_chunk_size;
        _is_image_in_odd_chunks = is_image_in_odd_chunks;
    }
    virtual u_int32_t get_phys_from_cont(u_int32_t cont_addr, u_int32_t log2_chunk_size, bool is_image_in_odd_chunks);

protected:
    explicit FBase(bool is_flash)
        : _is_image_in_odd_chunks(false), _log2_chunk_size(0), _image_crc(false), _is_flash(is_flash), _advErrors(true)
    {
    }
    bool not_supported();
    // Contiguous image address to physical flash address under the current conversion.
    u_int32_t cont2phys(u_int32_t cont_addr) const;
    // One past the physical address of the last byte of [addr, addr + len), in 64
    // bits: the bound a range check compares, since the image skips every other chunk.
    u_int64_t phys_end(u_int32_t addr, u_int32_t len) const;
    // Cuts [addr, addr + len) at the conversion chunks and hands each piece to
    // read_piece(physical address, contiguous address, length, destination),
    // which returns false with the error text set.
    using PieceReader = std::function<bool(u_int32_t, u_int32_t, u_int32_t, u_int8_t*)>;
    bool read_pieces(u_int32_t addr, void* data, u_int32_t len, const PieceReader& read_piece);
    // The alignment checks every read starts with.
    bool check_read_alignment(u_int32_t addr, int len);
    // Runs after each flash access: re-raises a signal recorded inside the bracket
    // and leaves the bracket.
    static void deal_with_signal();

    bool _is_image_in_odd_chunks;
    u_int32_t _log2_chunk_size;
    Crc16 _image_crc;
    const bool _is_flash;
    bool _advErrors;
};

class Flash : public FBase {
public:
    Flash();
    ~Flash() override;

    using FBase::open;
    bool open(uefi_Dev_t* uefi_dev, uefi_dev_extra_t* uefi_extra, bool force_lock = false, bool advErr = true) override;
    bool open(const char* device, bool force_lock, bool read_only, int num_of_banks, flash_params_t* flash_params,
              int ignore_cashe_replacement, bool advErr = true, int arv3_fw_access = 0) override;
    bool is_fifth_gen() override;
    void close() override;
    bool read(u_int32_t addr, u_int32_t* data) override;
    bool read(u_int32_t addr, void* data, int len, bool verbose = false, const char* message = "") override;
    bool read_modify_write(u_int32_t addr, void* data, int cnt, bool noerase = false) override;
    bool read_modify_write_phy(u_int32_t addr, void* data, int cnt, bool noerase = false) override;
    bool write(u_int32_t addr, void* data, int cnt, bool noerase = false) override;
    bool write_phy(u_int32_t addr, void* data, int cnt, bool noerase = false) override;
    bool write(u_int32_t addr, u_int32_t data) override;
    bool set_flash_working_mode(int mode) override;
    int get_flash_working_mode() override { return _flash_working_mode; }
    bool sw_reset() override;
    bool set_no_flash_verify(bool val) override;
    u_int32_t get_sector_size() override { return _attr.sector_size; }
    u_int32_t get_size() override { return _attr.size; }
    u_int32_t get_dev_id() override { return _attr.hw_dev_id; }
    u_int32_t get_rev_id() override { return _attr.rev_id; }
    mfile* getMfileObj() override { return _mfl ? mf_get_mfile(_mfl) : nullptr; }
    vedude* getVedudeObj() override { return _mfl; }
    bool erase_sector(u_int32_t addr) override;
    BinIdT get_bin_id() override { return _attr.bin_id; }
    virtual bool enable_hw_access(u_int64_t key);
    virtual bool disable_hw_access();

    using FBase::write_phy;
    bool disable_hw_access(u_int64_t key);
    bool get_attr(ext_flash_attr_t& attr);
    bool set_attr(char* param_name, char* param_val_str);
    bool is_flash_write_protected();
    bool write_phy(u_int32_t addr, u_int32_t data);
    bool erase_sector_phy(u_int32_t addr);
    const char* getFlashType() { return _attr.type_str; }
    bool is_cr_space_locked() const { return _cr_space_locked != 0; }

private:
    bool open_com_checks(const char* device, int rc, bool force_lock);
    bool set_write_protected(const char* param_name, const char* bank_text, const char* value);
    bool write_sector_with_erase(u_int32_t addr, void* data, int cnt);
    bool write_with_erase(u_int32_t addr, void* data, int cnt);

    vedude* _mfl;
    flash_attr _attr;
    bool _no_flash_verify;
    bool _ignore_cache_replacement;
    u_int32_t _curr_sector;
    u_int32_t _curr_sector_size;
    u_int32_t _port_num;
    u_int8_t _cr_space_locked;
    int _flash_working_mode;
};

// A firmware image in a file (read from the file on each access) or in memory.
class FImage : public FBase {
public:
    FImage() : FBase(false), _fname(nullptr), _isFile(false), _len(0) {}
    ~FImage() override { close(); }

    using FBase::open;
    bool open(const char* fname, bool read_only = false, bool advErr = true) override;
    bool open(u_int32_t* buf, u_int32_t len, bool advErr = true);
    void close() override;
    using FBase::read;
    bool read(u_int32_t addr, u_int32_t* data) override;
    bool read(u_int32_t addr, void* data, int len, bool verbose = false, const char* message = "") override;
    virtual bool write(u_int32_t addr, void* data, int cnt);
    u_int32_t get_sector_size() override;
    u_int32_t get_size() override { return _len; }
    u_int32_t* getBuf();
    u_int32_t getBufLength() { return (u_int32_t)_buf.size(); }

private:
    bool write_file(u_int32_t addr, const void* data, int cnt);

    const char* _fname;
    std::vector<u_int8_t> _buf;
    bool _isFile;
    u_int32_t _len;
};

// Messages of the flash tools. report and report_warn write to standard error:
// standard output carries the host's responses only.
int report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into err_buff (1024 bytes, cut with "...\n") and prints it to standard error.
void report_err(char* err_buff, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into 512 bytes for the callback, or returns the formatted length without one.
int report_callback(int (*func)(char*), const char* format, ...) __attribute__((format(printf, 2, 3)));
void report_repair_msg(const char* common_msg);

#endif
