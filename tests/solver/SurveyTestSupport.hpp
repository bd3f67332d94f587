/*
 * Builds an in-memory data set from a list of quads and registers their electrodes in the
 * transmitter and receiver dictionaries. Each datum gets its four electrode numbers and a
 * geometric factor. The distinct current and potential electrodes then get positions: x is the
 * number minus one plus `shift`, and z comes from `depth` or is zero.
 */
#pragma once

// In-memory data sets of four-electrode data for the forward and sensitivity
// tests, with the electrode dictionaries the forward calculation reads.

#include <cstdint>
#include <set>
#include <vector>

#include "ForwardTestSupport.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/survey/rxtypes_dcr2d.hpp"
#include "core/survey/txtypes_dcr2d.hpp"

namespace forward_test {

// A data set of four-electrode data on electrodes numbered 1.. at x = number -
// 1 (optionally moved by `shift`), with the dictionaries of its current and
// potential electrodes.
inline dataio_dcr2d::Main_data_dcr2d data_set(dcr2dphy::Model_inv_dcr2d& model, const std::vector<Quad>& quads,
                                              std::int32_t electrodes, double shift = 0.0,
                                              std::vector<double> depth = {}) {
    dataio_dcr2d::Main_data_dcr2d d;
    const std::int32_t n = static_cast<std::int32_t>(quads.size());
    d.ndata = n;
    d.nelectrode = electrodes;
    d.ncurrent = 2;
    d.npotential = 2;
    d.spacing = 1.0;
    d.val.allocate(n);
    d.err.allocate(n);
    d.geo_k.allocate(n);
    d.tx_index.allocate(2, n);
    d.rx_index.allocate(2, n);
    std::set<std::int32_t> tx;
    std::set<std::int32_t> rx;
    for (std::int32_t i = 1; i <= n; ++i) {
        const Quad& q = quads[static_cast<std::size_t>(i - 1)];
        // Quad electrodes count from 0 but indices are stored from 1, so electrode 0 is number 1
        // at x = shift.
        d.tx_index(1, i) = q.c1 + 1;
        d.tx_index(2, i) = q.c2 + 1;
        d.rx_index(1, i) = q.p1 + 1;
        d.rx_index(2, i) = q.p2 + 1;
        d.geo_k(i) = geometric_factor(q.c1, q.c2, q.p1, q.p2);
        // The sets drop repeats and sort, so quads (0,3,1,2) and (1,4,2,3) give current electrodes
        // {1,2,4,5}, each listed once.
        tx.insert({q.c1 + 1, q.c2 + 1});
        rx.insert({q.p1 + 1, q.p2 + 1});
    }
    // `depth` is read by electrode number minus one, so it needs an entry up to the largest number
    // used; empty puts every electrode at z = 0.
    auto z_of = [&](std::int32_t id) { return depth.empty() ? 0.0 : depth[static_cast<std::size_t>(id - 1)]; };
    Array2<double> t(5, static_cast<std::int32_t>(tx.size()));
    Array1<std::int32_t> tid(static_cast<std::int32_t>(tx.size()));
    std::int32_t k = 0;
    for (std::int32_t id : tx) {
        ++k;
        const double x = id - 1 + shift;
        t(1, k) = 1e-10;
        // Both end points of an entry are the same electrode position.
        t(2, k) = x;
        t(3, k) = z_of(id);
        t(4, k) = x;
        t(5, k) = z_of(id);
        tid(k) = id;
    }
    // Passing `tid` keys the dictionary by the same numbers stored in tx_index.
    txtypes_dcr2d::setup_txdict_dcr2d(static_cast<std::int32_t>(tx.size()), t, &tid);
    Array2<double> r(4, static_cast<std::int32_t>(rx.size()));
    Array1<std::int32_t> rid(static_cast<std::int32_t>(rx.size()));
    k = 0;
    for (std::int32_t id : rx) {
        ++k;
        const double x = id - 1 + shift;
        r(1, k) = x;
        r(2, k) = z_of(id);
        r(3, k) = x;
        r(4, k) = z_of(id);
        rid(k) = id;
    }
    rxtypes_dcr2d::setup_rxdict_dcr2d(static_cast<std::int32_t>(rx.size()), r, &rid);
    // Only a pointer is kept, so `model` must outlive the returned data set.
    d.model = &model;
    return d;
}

}  // namespace forward_test
