// VArray linear solvers: least squares, linear mappings between data sets,
// extreme directions, best rotations, the sparse solve and the dense form
// of a sparse matrix.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/sparse/VSparseMatrix.h"

#include <opencv2/core.hpp>

namespace TavikVisionLib {

// The dense form of a sparse matrix: of duplicate entries the last wins.
VArray::VArray(const VSparseMatrix& m) : VArray(m.to_v_array()) {}

VArray VArray::solve_least_squares(const VArray& A, const VArray& b)
{
    if (A.inq_is_empty() || A.inq_no_dims() > 2 || !b.inq_is_col_vector() || A.inq_no_rows() != b.inq_no_rows()) {
        VError("VArray::solve_least squares -- matrices are not appropriate size\n");
        return VArray();
    }
    const int rows = A.inq_no_rows(), cols = A.inq_no_cols();
    if (rows > 1 && rows < cols) {
        VError("VArray::solve_least squares - not enough equations for unique solution\n");
        return VArray();
    }
    if (rows == cols) {
        // Single precision, as the models trained with it expect; the
        // solver's flag is not consulted: for a singular system its output
        // is passed on.
        const cv::Mat a = A.to_cv_mat_float(), rhs = b.to_cv_mat_float();
        cv::Mat x = cv::Mat::zeros(cols, 1, CV_32F);
        cv::solve(a, rhs, x, cv::DECOMP_LU);
        VArray result;
        result.from_cv_mat(x);
        return result;
    }
    const VArray At = A.inq_transpose();
    return (At * A).inq_inverse() * (At * b);
}

VArray VArray::solve_sparse(const VArray& A, const VArray& b)
{
    return VSparseMatrix(A).solve_equations(b);
}

VArray VArray::solve_linear_mapping(const VArray& X, const VArray& Y)
{
    if (X.inq_no_cols() != Y.inq_no_cols()) {
        VError("VArray::solve_linear_mapping -- data must have same number of columns before and after");
        return VArray();
    }
    VArray M(Y.inq_no_rows(), X.inq_no_rows());
    for (int i = 0; i < Y.inq_no_rows(); ++i) {
        const VArray y = Y.inq_row(i).inq_transpose();
        const VArray m = solve_least_squares(X.inq_transpose(), y);
        if (m.inq_count() != X.inq_no_rows())
            return VArray();  // the least-squares solve has reported why
        M.set_row(i, m.inq_data_ptr());
    }
    return M;
}

VArray VArray::solve_maximum_direction(const VArray& A)
{
    if (A.inq_no_dims() > 2) {
        VError("VArray::solve_maximum_direction -- matrix must be two dimensional\n");
        return VArray();
    }
    if (A.inq_is_empty()) {
        VError("VArray::solve_maximum_direction -- the matrix is empty\n");
        return VArray();
    }
    VArray U, S, Vt;
    A.inq_svd(U, S, Vt);
    return Vt.inq_row(0).inq_transpose();
}

VArray VArray::solve_minimum_direction(const VArray& A)
{
    if (A.inq_no_rows() < A.inq_no_cols() - 1) {
        VError("VArray::solve_minimum_direction -- incoming matrix does not have enough equations\n");
        return VArray();
    }
    VArray U, S, Vt;
    A.inq_svd(U, S, Vt);
    if (Vt.inq_is_empty())
        return VArray();  // refused (and reported) by the decomposition
    return Vt.inq_row(Vt.inq_no_rows() - 1).inq_transpose();
}

VArray VArray::solve_rotation(const VArray& A, const VArray& B)
{
    const VArray S = B * A.inq_transpose();
    VArray U, values, W;
    S.inq_svd(U, values, W);
    if (U.inq_is_empty())
        return VArray();
    return U * W;
}

}  // namespace TavikVisionLib
