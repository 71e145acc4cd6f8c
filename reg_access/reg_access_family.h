// The register family: one row per function reg_access_<name>, giving the register
// id, the layout (its _size is the image size, and the size of the buffer), the
// methods the function accepts, how many bytes travel and the function's signature.
// This list is the only place that names the registers: reg_access.h declares one
// function per row, reg_access.cpp builds the table of rows and the functions over
// one transfer.
//
// Methods: GET_SET; GET or SET alone (a one-method function refuses any other
// method before it allocates anything).
//
// Bytes that travel (the same number written and read, unless said):
//   IMAGE                       the whole image
//   INBAND(n)                   the whole image; n bytes on in-band handles
//   ONE_WAY(head, unit, max)    GET writes head bytes and reads head + unit x count;
//                               SET writes head + unit x count and reads head
//   BOTH_WAYS(head, unit, max)  head + unit x count
// count (at most max, else ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT) comes from a member of
// the structure, which the function's own body passes: MFBA's size in bytes, ICSR's
// num_reads in words, MJTAG's size (steps of one byte) in whole words, at least one.
//
// Signatures: PLAIN (mf, method, reg); COUNTED, the same with a body by hand that
// passes the count; STATUS (mf, method, reg, int* status), status receiving the
// register status of the transfer.
#ifndef REG_ACCESS_REG_ACCESS_FAMILY_H
#define REG_ACCESS_REG_ACCESS_FAMILY_H

// clang-format off
#define REG_ACCESS_FAMILY(ROW) \
    ROW(secure_host,             0x402d, tools_open_mlock,                     GET_SET, IMAGE,                 PLAIN)   \
    ROW(mfpa_new,                0x9010, tools_open_mfpa,                      GET_SET, IMAGE,                 PLAIN)   \
    ROW(mcdd,                    0x905c, tools_open_mcdd_reg,                  GET_SET, IMAGE,                 PLAIN)   \
    ROW(mfmc,                    0x9013, tools_open_mfmc,                      GET_SET, IMAGE,                 PLAIN)   \
    ROW(mvts,                    0x902c, tools_open_mvts,                      GET_SET, IMAGE,                 PLAIN)   \
    ROW(mfai,                    0x9029, tlmofw_register_mfai,                 SET,     IMAGE,                 PLAIN)   \
    ROW(mpcir,                   0x905a, reg_access_hca_mpcir_ext,             GET_SET, IMAGE,                 PLAIN)   \
    ROW(mfrl,                    0x9028, reg_access_hca_mfrl_reg_ext,          GET_SET, IMAGE,                 PLAIN)   \
    ROW(mfpa,                    0x9010, register_access_mfpa,                 GET_SET, IMAGE,                 PLAIN)   \
    ROW(mfbe,                    0x9012, register_access_mfbe,                 GET_SET, IMAGE,                 PLAIN)   \
    ROW(mcqs,                    0x9060, reg_access_hca_mcqs_reg,              GET_SET, IMAGE,                 PLAIN)   \
    ROW(mcc,                     0x9062, reg_access_hca_mcc_reg,               GET_SET, IMAGE,                 PLAIN)   \
    ROW(mtrc_cap,                0x9040, reg_access_hca_mtrc_cap_reg,          GET_SET, IMAGE,                 PLAIN)   \
    ROW(mqis,                    0x9064, reg_access_hca_mqis_reg,              GET_SET, IMAGE,                 PLAIN)   \
    ROW(mcda,                    0x9063, reg_access_hca_mcda_reg,              GET_SET, IMAGE,                 PLAIN)   \
    ROW(mcam,                    0x907f, tools_open_mcam,                      GET_SET, IMAGE,                 PLAIN)   \
    ROW(mfba,                    0x9011, register_access_mfba,                 GET_SET, ONE_WAY(12, 1, 256),   COUNTED) \
    ROW(mirc,                    0x9162, tools_open_mirc_reg,                  GET_SET, IMAGE,                 PLAIN)   \
    ROW(mgir,                    0x9020, reg_access_hca_mgir,                  GET_SET, INBAND(44),            PLAIN)   \
    ROW(mdrcr,                   0x9102, tools_mdrcr,                          GET_SET, IMAGE,                 PLAIN)   \
    ROW(mdfcr,                   0x9101, tools_mdfcr,                          GET_SET, IMAGE,                 PLAIN)   \
    ROW(mgpir,                   0x9100, tools_mgpir,                          GET_SET, IMAGE,                 PLAIN)   \
    ROW(fpga_ctrl,               0x4023, reg_access_hca_fpga_ctrl,             GET_SET, IMAGE,                 PLAIN)   \
    ROW(debug_cap,               0x8400, reg_access_hca_debug_cap,             GET_SET, IMAGE,                 PLAIN)   \
    ROW(res_dump,                0xc000, reg_access_hca_resource_dump,         GET_SET, IMAGE,                 PLAIN)   \
    ROW(fpga_cap,                0x4022, reg_access_hca_fpga_cap,              GET_SET, IMAGE,                 PLAIN)   \
    ROW(mjtag,                   0x901f, tools_mjtag,                          GET_SET, BOTH_WAYS(4, 4, 10),   COUNTED) \
    ROW(icsr,                    0x38f0, reg_access_switch_icsr_ext,           GET_SET, BOTH_WAYS(16, 4, 256), COUNTED) \
    ROW(icam,                    0x387f, reg_access_switch_icam_reg_ext,       GET_SET, IMAGE,                 PLAIN)   \
    ROW(plib,                    0x500a, register_access_plib,                 GET_SET, IMAGE,                 PLAIN)   \
    ROW(pmdic,                   0x9021, tools_open_pmdic,                     GET,     IMAGE,                 PLAIN)   \
    ROW(mgnle,                   0x9036, tools_open_mgnle,                     GET,     IMAGE,                 STATUS)  \
    ROW(mnvgn,                   0x9035, tools_open_mnvgn,                     GET,     IMAGE,                 STATUS)  \
    ROW(nvqc,                    0x9030, tools_open_nvqc,                      GET,     IMAGE,                 PLAIN)   \
    ROW(nvia,                    0x9033, tools_open_nvia,                      SET,     IMAGE,                 PLAIN)   \
    ROW(nvdi,                    0x9025, tools_open_nvdi,                      SET,     IMAGE,                 PLAIN)   \
    ROW(nvqgc,                   0x9034, tools_open_nvqgc,                     GET,     IMAGE,                 PLAIN)   \
    ROW(mnvia,                   0x9029, tools_open_mnvia,                     SET,     IMAGE,                 PLAIN)   \
    ROW(mnvi,                    0x9025, tools_open_mnvi,                      SET,     IMAGE,                 PLAIN)   \
    ROW(pmlp,                    0x5002, register_access_pmlp_code_style,      GET_SET, IMAGE,                 PLAIN)   \
    ROW(mtmp,                    0x900a, register_access_wuzo_mtmp,            GET_SET, IMAGE,                 PLAIN)   \
    ROW(mcia,                    0x9014, register_access_mcia,                 GET_SET, IMAGE,                 PLAIN)   \
    ROW(ptys,                    0x5004, register_access_ptys,                 GET_SET, IMAGE,                 PLAIN)   \
    ROW(pmaos,                   0x5012, register_access_wuzo_pmaos,           GET_SET, IMAGE,                 PLAIN)   \
    ROW(paos,                    0x5006, register_access_paos,                 GET_SET, IMAGE,                 PLAIN)   \
    ROW(pgps,                    0x5806, register_access_pgps,                 GET_SET, IMAGE,                 PLAIN)   \
    ROW(plsrp,                   0x5805, register_access_plsrp,                GET_SET, IMAGE,                 PLAIN)   \
    ROW(plts,                    0x5804, register_access_plts,                 GET_SET, IMAGE,                 PLAIN)   \
    ROW(ppts,                    0x5803, register_access_ppts,                 GET_SET, IMAGE,                 PLAIN)   \
    ROW(pgmp,                    0x5802, register_access_pgmp,                 GET_SET, IMAGE,                 PLAIN)   \
    ROW(strs_resource_reg,       0x402a, reg_access_hca_strs_resource_reg,     GET_SET, IMAGE,                 PLAIN)   \
    ROW(strs_mini_flow_reg,      0x4029, reg_access_hca_strs_mini_flow_reg,    GET_SET, IMAGE,                 PLAIN)   \
    ROW(strs_fault_injector_reg, 0x4028, reg_access_hca_strs_fault_inject_reg, GET_SET, IMAGE,                 PLAIN)   \
    ROW(strs_stop_toggle_reg,    0x4027, reg_access_hca_strs_stop_toggle_reg,  GET_SET, IMAGE,                 PLAIN)   \
    ROW(sbpm,                    0xb003, ravello_sbpm,                         GET_SET, IMAGE,                 PLAIN)   \
    ROW(sbcm,                    0xb002, ravello_sbcm,                         GET_SET, IMAGE,                 PLAIN)   \
    ROW(sbmm,                    0xb004, ravello_sbmm,                         GET_SET, IMAGE,                 PLAIN)   \
    ROW(sbpr,                    0xb001, ravello_sbpr,                         GET_SET, IMAGE,                 PLAIN)   \
    ROW(pcnr,                    0x5050, reg_access_hca_pcnr_reg,              GET_SET, IMAGE,                 PLAIN)   \
    ROW(ritr,                    0x8002, ravello_ritr,                         GET_SET, IMAGE,                 PLAIN)   \
    ROW(ppcnt,                   0x5008, ravello_ppcnt_reg,                    GET_SET, IMAGE,                 PLAIN)   \
    ROW(ricnt,                   0x800b, ravello_ricnt,                        GET_SET, IMAGE,                 PLAIN)   \
    ROW(pptcs,                   0x5801, register_access_pptcs,                GET_SET, IMAGE,                 PLAIN)
// clang-format on

#endif
