// The slow, obviously right sphere-triangle test the collision geometry is
// checked and timed against: the distance from a point to a triangle in
// double precision, by the triangle's feature regions.
#pragma once

#include <cmath>

namespace orvane::test {

// Tries corner a, corner b, edge ab, corner c, edge ac, edge bc and last the inside, returning the
// distance from p to the nearest point of the first region that matches. The order matters: the
// inside case has no test of its own.
inline double triangle_distance(const double a[3], const double b[3], const double c[3], const double p[3]) {
    auto sub = [](const double* x, const double* y, double* o) {
        for (int i = 0; i < 3; ++i) o[i] = x[i] - y[i];
    };
    auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    double ab[3], ac[3], ap[3], bp[3], cp[3];
    sub(b, a, ab);
    sub(c, a, ac);
    sub(p, a, ap);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    auto dist = [&](const double* q) {
        double d[3];
        sub(p, q, d);
        return std::sqrt(dot(d, d));
    };
    if (d1 <= 0 && d2 <= 0) return dist(a);
    sub(p, b, bp);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return dist(b);
    // vc is corner c's unscaled weight; at or below 0, p projects onto ab or beyond it. With a
    // (0,0,0), b (4,0,0), c (0,4,0), p (1,-3,0), vc is -192, v is 4/16 and the distance 3.
    const double vc = d1 * d4 - d3 * d2;
    double q[3];
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        const double v = d1 / (d1 - d3);
        for (int i = 0; i < 3; ++i) q[i] = a[i] + v * ab[i];
        return dist(q);
    }
    sub(p, c, cp);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return dist(c);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const double w = d2 / (d2 - d6);
        for (int i = 0; i < 3; ++i) q[i] = a[i] + w * ac[i];
        return dist(q);
    }
    const double va = d3 * d6 - d5 * d4;
    // The differences are bp and cp projected on bc from either end; their sum is its squared
    // length.
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        for (int i = 0; i < 3; ++i) q[i] = b[i] + w * (c[i] - b[i]);
        return dist(q);
    }
    // The sum is the squared length of ab x ac, which scales the weights to total 1.
    const double denom = 1 / (va + vb + vc);
    const double v = vb * denom, w = vc * denom;
    for (int i = 0; i < 3; ++i) q[i] = a[i] + ab[i] * v + ac[i] * w;
    return dist(q);
}

}  // namespace orvane::test
