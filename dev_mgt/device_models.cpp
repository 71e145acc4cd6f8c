/*
 * Searches the constant model table by identity, hardware id or cable chip id, in row order, so
 * that the first match wins. Lookups that return a reference answer with the end row when nothing
 * matches, and those that return a pointer answer with null. No state is kept, and results point
 * to rows that live as long as the program.
 */
#include "dev_mgt/device_models.h"

namespace {

// Doubles as the no-match answer and the end of the searched range, so no search ever matches it.
const device_model& kEndRow = g_models[dm_model_count];

}  // namespace

const device_model& dm_model_of(dm_dev_id_t id)
{
    for (const device_model* m = dm_models_begin(); m != dm_models_end(); ++m) {
        if (m->info.dm_id == id) {
            return *m;
        }
    }
    return kEndRow;
}

// Row order decides between equal rows: id 0x03 with revision 1 gives CableSFP, ahead of the two
// later rows with the same values.
const device_model& dm_model_of_hw(u_int32_t hw_dev_id, u_int32_t hw_rev)
{
    for (const device_model* m = dm_models_begin(); m != dm_models_end(); ++m) {
        const device_info& r = m->info;
        if (r.hw_dev_id == hw_dev_id &&
            (r.hw_rev_id == device_model_columns::ANY || (u_int32_t)r.hw_rev_id == hw_rev)) {
            return *m;
        }
    }
    return kEndRow;
}

const device_model* dm_model_of_hw_any_rev(u_int32_t hw_dev_id, u_int32_t flags)
{
    for (const device_model* m = dm_models_begin(); m != dm_models_end(); ++m) {
        if (m->info.hw_dev_id == hw_dev_id && (m->flags & flags) == flags) {
            return m;
        }
    }
    return nullptr;
}

const device_model* dm_model_of_cable_chip(u_int32_t chip_id)
{
    for (const device_model* m = dm_models_begin(); m != dm_models_end(); ++m) {
        // Zero marks an unused chip id column, so without the zero test chip id 0 would match a
        // row such as Drumesk.
        if (m->info.dev_type == DM_CABRELLO && chip_id != 0 &&
            (m->info.hw_dev_id == chip_id || m->chip_ids[0] == chip_id || m->chip_ids[1] == chip_id)) {
            return m;
        }
    }
    return nullptr;
}

// The word 0x00a00190 splits into id 0x190 and revision 0xa0, which Arvexa2 names, so the answer
// is true; 0x00b00190 gives false.
bool dm_cr_flush_needed(u_int32_t hw_id_word)
{
    const u_int32_t rev = hw_id_word >> 16;
    for (const device_model* m = dm_models_begin(); m != dm_models_end(); ++m) {
        if (m->info.hw_dev_id != (hw_id_word & 0xffff)) {
            continue;
        }
        if (m->cr_flush_rev == DM_FLUSH_ANY_REV || (m->cr_flush_rev >= 0 && (u_int32_t)m->cr_flush_rev == rev)) {
            return true;
        }
    }
    return false;
}

const device_model* dm_models_begin()
{
    return g_models;
}

const device_model* dm_models_end()
{
    return &kEndRow;
}
