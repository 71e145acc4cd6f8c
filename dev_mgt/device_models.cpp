#include "dev_mgt/device_models.h"

namespace {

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

const device_model* dm_models_begin()
{
    return g_models;
}

const device_model* dm_models_end()
{
    return &kEndRow;
}
