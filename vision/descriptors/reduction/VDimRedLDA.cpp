// VDimRedLDA: the scatter matrices, the discriminant training and the side
// file.
#include "vision/descriptors/reduction/VDimRedLDA.h"

#include "vision/descriptors/reduction/VDimRedPCA.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace TavikVisionLib {

namespace {

// Learns directions that push the identities' means apart relative to the scatter inside each
// identity. Training centres the data, may shrink it with a principal-component stage, splits it
// by identity and passes the groups to both scatter methods; the leading eigenvectors of Sw^-1 Sb
// then become the basis. Mean and basis are stored in model, to which project, reconstruct and the
// parameter methods delegate, so a training or a parameter read must have succeeded before data
// can be mapped. Identities without columns are kept out of the sums.
bool is_empty_group(const VArray& g) { return g.inq_count() == 0 || g.inq_no_cols() == 0; }

// The eigenvectors of a square matrix that need not be symmetric (Sw^-1 Sb
// is not), in double precision: the real parts of the first n (all for 0)
// (all for 0 or less) by decreasing real eigenvalue, as unit columns.
VArray leading_eigenvectors(const VArray& M, int n)
{
    const int d = M.inq_no_rows();
    using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    // The elements of a VArray lie row by row, so the map must be row-major; Eigen's default
    // column order would read the transpose, whose eigenvectors differ when M is not symmetric.
    const Eigen::Map<const RowMatrix> m(M.inq_data_ptr(), d, d);
    const Eigen::EigenSolver<Eigen::MatrixXd> solver(Eigen::MatrixXd(m), true);
    const Eigen::VectorXd values = solver.eigenvalues().real();
    const Eigen::MatrixXd vectors = solver.eigenvectors().real();
    std::vector<int> order(size_t(d), 0);
    std::iota(order.begin(), order.end(), 0);
    // Sorts column numbers rather than the vectors themselves: eigenvalues (0.5, 3, 1) give the
    // order 1, 2, 0. Equal values keep the solver's order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return values(a) > values(b); });
    const int kept = n <= 0 ? d : std::min(n, d);
    VArray out(d, kept);
    for (int j = 0; j < kept; ++j) {
        const Eigen::VectorXd v = vectors.col(order[size_t(j)]);
        // Dropping the imaginary part can shorten a vector, so unit length is restored here; a
        // real part of zero stays a zero column instead of causing a division by zero.
        const double norm = v.norm();
        for (int i = 0; i < d; ++i)
            out.set(i, j, norm > 0.0 ? v(i) / norm : 0.0);
    }
    return out;
}

}  // namespace

VDimRedLDA::VDimRedLDA(int pca_dimensions) : no_dim_pca(pca_dimensions) {}

VXmlNode VDimRedLDA::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VDimRedLDA"));
    node.add_property("no_dim_pca", int(no_dim_pca));
    node.add_property("output_dimensions", int(output_dimensions));
    return node;
}

VXmlNode VDimRedLDA::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    // Returning before write_params means that an untrained reduction touches no side file.
    if (model.inq_is_empty())
        return VXmlNode(destination, VString(""));
    return model.write_params(destination, "VDimRedLDA_params", file_name, "_dr_lda.bin", input_dimensions,
                              output_dimensions);
}

bool VDimRedLDA::read_config_from_xml(const VXmlNode& node)
{
    int value = 0;
    if (node.inq_prop_val("no_dim_pca", value))
        no_dim_pca = value;
    if (node.inq_prop_val("output_dimensions", value))
        output_dimensions = value;
    return true;
}

bool VDimRedLDA::read_params_from_xml(const VXmlNode& node)
{
    return model.read_params(node, input_dimensions, output_dimensions);
}

VArray VDimRedLDA::compute_within_individual_covariance(const std::vector<VArray>& groups) const
{
    if (groups.empty() || is_empty_group(groups.front())) {
        VError("VDimRedLDA::compute_within_individual_covariance -- no data present\n");
        return VArray();
    }
    // The first group fixes d for the whole sum, so it must hold data, while later groups may be
    // empty.
    const int d = groups.front().inq_no_rows();
    VArray scatter(d, d);
    for (const VArray& g : groups) {
        if (is_empty_group(g))
            continue;  // an identity without examples adds nothing
        const VArray z = g.inq_remove_column_mean();
        // The products are not divided by the column count, so larger identities weigh more: in
        // one dimension the group (1, 3) becomes (-1, 1) and adds 2.
        scatter += z * z.inq_transpose();
    }
    return scatter;
}

VArray VDimRedLDA::compute_between_individual_covariance(const std::vector<VArray>& groups) const
{
    if (groups.empty() || is_empty_group(groups.front())) {
        VError("VDimRedLDA::compute_between_individual_covariance -- no data present\n");
        return VArray();
    }
    const int d = groups.front().inq_no_rows();
    std::vector<VArray> means;
    for (const VArray& g : groups)
        if (!is_empty_group(g))
            means.push_back(g.mean(1));
    VArray mu(d, 1);
    // Each non-empty identity counts equally, whether it has 2 columns or 100. In one dimension
    // the means 1 and 3 give mu = 2 and a scatter of 1 + 1 = 2.
    for (const VArray& m : means)
        mu += m * (1.0 / double(means.size()));
    VArray scatter(d, d);
    for (const VArray& m : means) {
        const VArray s = m - mu;
        scatter += s * s.inq_transpose();
    }
    return scatter;
}

double VDimRedLDA::train(const VArray& data)
{
    (void)data;
    VError("VDimRedLDA::train -- must supply data identities to train\n");
    return 0.0;
}

double VDimRedLDA::train(const VArray& data, const VArray& identities)
{
    const int n = data.inq_no_cols();
    if (data.inq_is_empty() || !data.inq_is_matrix() || identities.inq_count() != n ||
        !(identities.inq_is_row_vector() || identities.inq_is_col_vector())) {
        VError("VDimRedLDA::train -- data matrix must be full and have same number of columns as identities\n");
        return 0.0;
    }
    const int d = data.inq_no_rows();
    const int K = identities.inq_unique().inq_count();

    const VArray mean = data.mean(1);
    VArray Y = data.inq_subtract_from_columns(mean);
    VDimRedPCA pca;
    pca.set_output_dimensions(no_dim_pca);
    // Sw has rank at most n - K and cannot be inverted in more dimensions than that, so the data
    // are reduced when the column count allows it. With K = 10 and no_dim_pca = 20, n = 100 gives
    // 89 > 20 and the stage runs; n = 31 gives 20 > 20, which fails, and Y keeps its d rows.
    const bool pca_stage = n - K - 1 > no_dim_pca;
    if (pca_stage) {
        pca.train(Y);
        Y = pca.project(Y);
    }
    const std::vector<VArray> groups = Y.inq_ids_to_vector(identities);
    const VArray Sw = compute_within_individual_covariance(groups);
    const VArray Sb = compute_between_individual_covariance(groups);
    if (Sw.inq_is_empty() || Sb.inq_is_empty())
        return 0.0;  // reported by the scatter; nothing to learn from
    const VArray M = Sw.inq_inverse() * Sb;
    // Infinite or NaN entries would make the eigenvectors meaningless. No member has been assigned
    // yet, so an earlier model survives this return.
    for (int i = 0; i < M.inq_count(); ++i) {
        if (!std::isfinite(M.inq(i))) {
            VError("VDimRedLDA::train -- the within-identity scatter is singular\n");
            return 0.0;
        }
    }

    int wanted = output_dimensions;
    // The K means, taken around their average, sum to zero, so Sb has rank at most K - 1 and
    // further directions separate nothing. With K = 10 a request for 15 becomes 9.
    if (wanted > K) {
        VError("VDimRedPLDA::the number of dimensions exceeds the number of identities -- truncating");
        wanted = K - 1;
    }
    VArray directions = leading_eigenvectors(M, wanted);
    // The directions were found in the reduced space; the stage's d-row basis carries them back,
    // so project needs only one product. The stage's own mean can be dropped because Y was centred
    // beforehand.
    if (pca_stage)
        directions = pca.inq_basis() * directions;

    input_dimensions = d;
    // A lowered count replaces the setting, so a later training starts from it.
    output_dimensions = wanted;
    model.mean = mean;
    model.basis = directions;
    return model.inq_reconstruction_error(data, "VDimRedLDA::train");
}

VArray VDimRedLDA::project(const VArray& data) const { return model.project(data, "VDimRedLDA::project"); }

VArray VDimRedLDA::reconstruct(const VArray& projection) const
{
    return model.reconstruct(projection, "VDimRedLDA::reconstruct");
}

}  // namespace TavikVisionLib
