// Role: driver. One forward run, from the option record to the response and model files.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>

#include "core/base/arg_reader.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/base/fatal.hpp"
#include "core/forward/fwd_dcr2d.hpp"
#include "core/forward/fwd_lapack_dcr2d.hpp"
#include "core/base/grid2d_dcr.hpp"
#include "core/base/memory_budget.hpp"
#include "core/forward/modelio_dcr2d.hpp"
#include "core/inversion/occam.hpp"
#include "core/base/param_dcr2d.hpp"
#include "core/base/solver_threads.hpp"
#include "core/base/string_utility.hpp"
#include "orvelert_api.hpp"
#include "orvelert_events.hpp"

// Forward calculation driver: the response of one model for the electrode
// configurations of one survey, written as a data file, and the model file
// written back with the misfit between the observed data and the response.
extern "C" void solve_fwd_(arg_reader::Arg_info& info, std::int32_t& code, std::int32_t& count) {
    using i32 = std::int32_t;
    code = 0;
    count = -1;
    orvelert_events::emit_progress(0, -1, 0.0);

    using param_dcr2d::Approximation;
    fwd_dcr2d::Forward_state& forward = fwd_dcr2d::state();
    // The entry has refused any other text of "-approx".
    forward.approx = info.approx.value_or(Approximation::hy);
    param_dcr2d::state().nxgrid = info.nx;

    info.np = solver_threads::set_up(info.np);

    dataio_dcr2d::Main_data_dcr2d data;
    dataio_dcr2d::read_dcr2d_datafile(data, info.d);
    const i32 ndata = data.ndata;

    // KPR responses keep the observed relative error of every datum.
    const bool kpr = data.file_type == "kpr";
    Array1<double> error_ratio;
    if (kpr) {
        error_ratio.allocate(ndata);
        for (i32 i = 1; i <= ndata; ++i) error_ratio(i) = data.err(i) / data.val(i);
    }

    // Ground without relief is modelled with finite differences alone.
    double relief = 0.0;
    for (i32 r = 1; r <= data.ntopo; ++r) relief += data.topo(r, 2);
    if (data.ntopo == 0 || relief < 1e-6) forward.approx = Approximation::fd;

    grid2d_dcr::Gr2d_dcr_new grid;
    dcr2dphy::Model_inv_dcr2d model;
    model.grid = &grid;
    modelio_dcr2d::read_dcr2d_model(info.m, model, forward.approx,
                                    forward.approx == Approximation::fd ? nullptr : &data.topo, info.d,
                                    forward.approx == Approximation::fd ? nullptr : &data.ground);
    if (model.initialized == 0) fatal_stop("Model file is not an m2d file: " + info.m);
    forward.model_file = std::string(string_utility::trim_trailing(info.m));
    data.model = &model;
    solver_threads::admit([&data] { return memory_budget::forward_bytes(fwd_lapack_dcr2d::run_size(data)); });

    occam::state().logd.allocate(ndata);
    for (i32 i = 1; i <= ndata; ++i) occam::state().logd(i) = std::log(data.val(i));
    occam::state().logr.allocate(ndata);
    if (info.pci != 0) {
        // The pattern term as the inversion forms it: the relative error of each datum.
        occam::state().loge.allocate(ndata);
        for (i32 i = 1; i <= ndata; ++i) occam::state().loge(i) = data.err(i) / data.val(i);
    }
    occam::cal_data_covariance(data.val, data.err, info.pci, info.timelapse);

    fwd_lapack_dcr2d::dcr2dfwd_lapack(data, false);
    // Nothing is written from a response that is no number.
    dataio_dcr2d::refuse_nonfinite_response(data);

    if (kpr) {
        for (i32 i = 1; i <= ndata; ++i) data.err(i) = error_ratio(i) * data.val(i);
    }

    const double rms = occam::cal_rms(data.val, info.pci, info.pcisign);
    // Data without errors (a survey file that carries none) have no weighted
    // misfit: the model is written as one without misfit (0), which every
    // reader of model files takes as such.
    model.rms = std::isfinite(rms) ? rms : 0.0;
    if (!std::isfinite(rms))
        std::cout << " The data carry no errors: the model is written without a misfit" << std::endl;

    dataio_dcr2d::write_dcr2d_datafile(data, info.r, 0);
    modelio_dcr2d::write_dcr2d_model(info.m, model);

    count = 0;
    orvelert_events::emit_progress(3, 0, rms);
    // The model and its grid end here: no module state may keep pointing at them.
    data.model = nullptr;
    model.deall_model_fwd_dcr2d();
    dcr2dphy::state().grid = nullptr;
}
