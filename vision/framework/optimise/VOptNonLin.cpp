// VOptNonLin: packing the handles' variables, the liblbfgs run with its
// callbacks, forward-difference gradients and the gradient check.
#include "vision/framework/optimise/VOptNonLin.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/framework/optimise/VOptNonLinParamArray.h"
#include "vision/framework/optimise/VOptNonLinParamGeometry.h"
#include "vision/framework/optimise/VOptNonLinParamScalar.h"
#include "vision/geometry/point/VPoint2DVec.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace TavikVisionLib {

// Fits a subclass's cost by moving the values behind its handles. minimise packs them into
// variables, and liblbfgs calls back into evaluate, which writes a trial point through the
// handles, asks the subclass for cost and derivatives, and fills gradient. The sign for maximising
// is applied only in evaluate and print_progress. The packing and gradient methods share variables
// and gradient, so allocate_arrays and pull_variables must come first, and the handle list must
// not change during a run.
VOptNonLin::VOptNonLin() { lbfgs_parameter_init(&lbfgs_settings); }

// Handles and arrays are raw owning pointers that the destructor releases, so copying them would
// free them twice; the new object starts with none.
VOptNonLin::VOptNonLin(const VOptNonLin& other)
    : print_every(other.print_every),
      lbfgs_settings(other.lbfgs_settings),
      fd_step(other.fd_step),
      is_minimising(other.is_minimising)
{
}

VOptNonLin& VOptNonLin::operator=(const VOptNonLin& other)
{
    print_every = other.print_every;
    lbfgs_settings = other.lbfgs_settings;
    fd_step = other.fd_step;
    is_minimising = other.is_minimising;
    return *this;
}

VOptNonLin::~VOptNonLin()
{
    free_arrays();
    clear_parameters();
}

void VOptNonLin::compute_derivatives() {}

// Settings a subclass changed in lbfgs_settings are lost, while fd_step and is_minimising stay.
// The handles go too, so parameters are added after reset, not before. With -1 the default
// max_iterations of 0 remains, which liblbfgs reads as no limit.
bool VOptNonLin::reset(int max_iterations, int every)
{
    lbfgs_parameter_init(&lbfgs_settings);
    if (max_iterations != -1)
        lbfgs_settings.max_iterations = max_iterations;
    print_every = every;
    clear_parameters();
    return true;
}

void VOptNonLin::clear_parameters()
{
    for (VOptNonLinParamBase* p : parameters)
        delete p;
    parameters.clear();
}

// ---- Adding parameters ----------------------------------------------------------

void VOptNonLin::add(VOptNonLinParamBase* handle) { parameters.push_back(handle); }

void VOptNonLin::add_parameter_double(double* value, double weight) { add(new VOptNonLinParamDouble(value, weight)); }

void VOptNonLin::add_parameter_array(VArray* value, double weight) { add(new VOptNonLinParamArray(value, weight)); }

void VOptNonLin::add_parameter_sprase(VArray* value, double weight)
{
    // The variables are the elements times the weight, read back divided
    // by it: a zero weight would turn every value into NaN.
    if (weight == 0.0 || !std::isfinite(weight)) {
        VError("VOptNonLin::add_parameter_sprase -- the weight must be finite and not zero\n");
        return;
    }
    // Looking at the last handle is enough: a sparse one is added only to an empty list or after
    // another sparse one, so if the last is sparse, all before it are. configure_sparsity needs
    // this, as liblbfgs penalises one contiguous range.
    if (!parameters.empty() && !parameters.back()->is_sparse()) {
        VError("VOptNonLin::add_parameter_sprase -- must add all sparse parameters before non-sparse ones\n");
        return;
    }
    add(new VOptNonLinParamArraySparse(value, weight));
}

void VOptNonLin::add_parameter_double_ptr(double* values, int count, double weight)
{
    add(new VOptNonLinParamDoublePtr(values, count, weight));
}

void VOptNonLin::add_parameter_double_constrained(double* value, double bound1, double bound2)
{
    add(new VOptNonLinParamDoubleConstrained(value, bound1, bound2));
}

void VOptNonLin::add_parameter_double_pos(double* value) { add(new VOptNonLinParamDoublePos(value)); }

void VOptNonLin::add_parameter_pos_def(VArray* matrix) { add(new VOptNonLinParamPosDef(matrix)); }

void VOptNonLin::add_parameter_proportions(VArray* proportions) { add(new VOptNonLinParamProportions(proportions)); }

void VOptNonLin::add_parameter_intrinsic(VIntrinsic* intrinsic) { add(new VOptNonLinParamIntrinsic(intrinsic)); }

void VOptNonLin::add_parameter_point_vec(VPoint2DVec* points) { add(new VOptNonLinParamPointVec(points)); }

void VOptNonLin::add_parameter_2d_sim(VTransform2DSim* transform) { add(new VOptNonLinParam2DSim(transform)); }

void VOptNonLin::add_parameter_3d_euc(VTransform3DEuc* transform) { add(new VOptNonLinParam3DEuc(transform)); }

void VOptNonLin::add_parameter_3d_rot(VTransform3DRot* transform) { add(new VOptNonLinParam3DRot(transform)); }

// ---- Queries --------------------------------------------------------------------

int VOptNonLin::inq_no_variables() const
{
    int n = 0;
    for (const VOptNonLinParamBase* p : parameters)
        n += p->inq_no_variables();
    return n;
}

// Regularisation is added here so that the line search and the differences in fill_gradient see
// the same objective. Each call runs the subclass's compute_cost again.
double VOptNonLin::inq_total_cost()
{
    double c = compute_cost();
    for (const VOptNonLinParamBase* p : parameters)
        c += p->inq_regularisation_cost();
    return c;
}

bool VOptNonLin::check_index(int index) const
{
    if (index < 0 || index >= int(parameters.size())) {
        VError("VOptNonLin::inq_opt_param -- parameter out of bounds\n");
        return false;
    }
    return true;
}

void VOptNonLin::inq_opt_param(int index, double& value) const
{
    if (check_index(index))
        parameters[size_t(index)]->inq_value(value);
}

void VOptNonLin::inq_opt_param(int index, double* values) const
{
    if (check_index(index))
        parameters[size_t(index)]->inq_value(values);
}

void VOptNonLin::inq_opt_param(int index, VArray& value) const
{
    if (check_index(index))
        parameters[size_t(index)]->inq_value(value);
}

void VOptNonLin::inq_opt_param(int index, VPoint2DVec& value) const
{
    if (check_index(index))
        parameters[size_t(index)]->inq_value(value);
}

void VOptNonLin::inq_opt_param(int index, VTransform2DSim& value) const
{
    if (check_index(index))
        parameters[size_t(index)]->inq_value(value);
}

void VOptNonLin::inq_opt_param(int index, VIntrinsic& value) const
{
    if (check_index(index))
        parameters[size_t(index)]->inq_value(value);
}

void VOptNonLin::inq_opt_param(int index, VTransform3DEuc& value) const
{
    if (check_index(index))
        parameters[size_t(index)]->inq_value(value);
}

void VOptNonLin::inq_opt_param(int index, VTransform3DRot& value) const
{
    if (check_index(index))
        parameters[size_t(index)]->inq_value(value);
}

// ---- Derivatives ------------------------------------------------------------------

void VOptNonLin::set_opt_param_derivative(int index, const VArray& derivative)
{
    if (check_index(index))
        parameters[size_t(index)]->set_derivative(derivative);
}

void VOptNonLin::set_opt_param_derivative(int index, const VPoint2DVec& derivative)
{
    const int n = int(derivative.size());
    VArray d(2, n);
    for (int i = 0; i < n; ++i) {
        d.set(0, i, derivative[size_t(i)].x);
        d.set(1, i, derivative[size_t(i)].y);
    }
    set_opt_param_derivative(index, d);
}

// The transform is only a carrier for four partial derivatives: derivative.angle is the slope of
// the cost with respect to the angle, not an angle.
void VOptNonLin::set_opt_param_derivative(int index, const VTransform2DSim& derivative)
{
    VArray d(4, 1);
    d.set(0, derivative.angle);
    d.set(1, derivative.scale);
    d.set(2, derivative.x_offset);
    d.set(3, derivative.y_offset);
    set_opt_param_derivative(index, d);
}

void VOptNonLin::set_opt_param_derivative(int index, double derivative)
{
    set_opt_param_derivative(index, VArray(&derivative, 1, 1));
}

void VOptNonLin::set_opt_param_derivative(int index, const double* derivative)
{
    // The index is checked first because the handle itself tells how many values to read from the
    // pointer.
    if (!check_index(index))
        return;
    const int n = parameters[size_t(index)]->inq_no_variables();
    VArray d(n, 1);
    for (int i = 0; i < n; ++i)
        d.set(i, derivative[i]);
    parameters[size_t(index)]->set_derivative(d);
}

// ---- Packing ------------------------------------------------------------------------

void VOptNonLin::free_arrays()
{
    // liblbfgs's allocator made these arrays, so its own free must release them. Setting both to
    // null lets allocate_arrays and the destructor call this at any time.
    lbfgs_free(variables);
    lbfgs_free(gradient);
    variables = nullptr;
    gradient = nullptr;
}

// Done afresh for each minimise and check_gradient, because handles added or cleared since then
// change the length.
void VOptNonLin::allocate_arrays()
{
    free_arrays();
    // At least one element, so that the pointers are valid even with no
    // variables (liblbfgs then refuses the run).
    const int n = inq_no_variables();
    variables = lbfgs_malloc(n > 0 ? n : 1);
    gradient = lbfgs_malloc(n > 0 ? n : 1);
    if (variables == nullptr || gradient == nullptr)
        throw std::bad_alloc();
}

// Handles with 3, 1 and 2 variables start at 0, 3 and 4: inq_offset(2) adds 3 + 1.
int VOptNonLin::inq_offset(int k) const
{
    int offset = 0;
    for (int i = 0; i < k; ++i)
        offset += parameters[size_t(i)]->inq_no_variables();
    return offset;
}

// Handle order fixes the layout, which push_variables and fill_gradient share. The offset grows by
// inq_no_variables and not by the length of u, so a handle that gives too few values does not
// shift the ones after it.
void VOptNonLin::pull_variables()
{
    int offset = 0;
    for (VOptNonLinParamBase* p : parameters) {
        const VArray u = p->get_variables();
        const int n = p->inq_no_variables();
        // A handle whose object is outside its domain may give fewer values
        // (an empty Cholesky factor); its run then starts at 0.
        for (int i = 0; i < n; ++i)
            variables[offset + i] = i < u.inq_count() ? u.inq(i) : 0.0;
        offset += n;
    }
}

void VOptNonLin::push_variables()
{
    int offset = 0;
    for (VOptNonLinParamBase* p : parameters) {
        const int n = p->inq_no_variables();
        p->set_variables(VArray(variables + offset, n, 1));
        offset += n;
    }
}

void VOptNonLin::push_parameter_variables(int k)
{
    VOptNonLinParamBase* p = parameters[size_t(k)];
    p->set_variables(VArray(variables + inq_offset(k), p->inq_no_variables(), 1));
}

void VOptNonLin::configure_sparsity()
{
    int s = 0;
    for (const VOptNonLinParamBase* p : parameters)
        if (p->is_sparse())
            s += p->inq_no_variables();
    if (s > 0) {
        // liblbfgs takes an L1 penalty only with the backtracking line search and returns an error
        // for the others. Two sparse handles of 3 and 2 variables give s = 5, which penalises
        // variables 0 to 4.
        lbfgs_settings.linesearch = LBFGS_LINESEARCH_BACKTRACKING;
        lbfgs_settings.orthantwise_c = 1.0;
        lbfgs_settings.orthantwise_start = 0;
        // liblbfgs penalises the variables before its end index, so the end
        // is the number of sparse variables.
        lbfgs_settings.orthantwise_end = s;
    } else {
        // Clears what an earlier run with sparse handles left in the settings; its penalty would
        // otherwise still apply.
        lbfgs_settings.linesearch = LBFGS_LINESEARCH_DEFAULT;
        lbfgs_settings.orthantwise_c = 0.0;
        lbfgs_settings.orthantwise_start = 0;
        lbfgs_settings.orthantwise_end = 0;
    }
}

void VOptNonLin::fill_gradient(double cost)
{
    int offset = 0;
    for (size_t k = 0; k < parameters.size(); ++k) {
        VOptNonLinParamBase* p = parameters[k];
        const int n = p->inq_no_variables();
        const VArray d = p->inq_derivative();
        // An empty derivative means that none was supplied and passes silently; a wrong length is
        // reported, and both cases then go to differences.
        if (!d.inq_is_empty() && d.inq_count() != n)
            VError("VOptNonLin::fill_gradient -- the derivative of parameter %d has %d elements, not %d\n", int(k),
                   d.inq_count(), n);
        if (d.inq_count() == n && n > 0) {
            std::memcpy(gradient + offset, d.inq_data_ptr(), size_t(n) * sizeof(double));
        } else {
            for (int j = offset; j < offset + n; ++j) {
                const double kept = variables[j];
                // For a cost of x * x at x = 3, cost is 9 and c_plus about 9.0000006, which gives
                // about 6.0000001 where the true slope is 6. A larger fd_step adds error from
                // curvature, and a smaller one loses digits in the subtraction.
                variables[j] = kept + fd_step;
                push_parameter_variables(int(k));
                const double c_plus = inq_total_cost();
                // Put back from kept, since subtracting fd_step again could leave a rounding
                // error. The second push returns the object to the unshifted point before the next
                // variable is moved.
                variables[j] = kept;
                push_parameter_variables(int(k));
                gradient[j] = (c_plus - cost) / fd_step;
            }
        }
        offset += n;
    }
}

// ---- Running ------------------------------------------------------------------------

namespace {

// One liblbfgs run of an optimiser, counting the iterations it completes.
// Restarts after failed line searches, whatever the iteration limit: each
// restart moved the point, but a search with no limit could otherwise go on
// for ever.
constexpr int max_line_search_restarts = 50;

// liblbfgs hands its callbacks a single instance pointer, so this bundles the optimiser with the
// count, and both callbacks forward to the optimiser's own.
struct RunCounter {
    VOptNonLin* optimiser;
    int iterations;

    static lbfgsfloatval_t evaluate(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, int n,
                                    lbfgsfloatval_t step)
    {
        return VOptNonLin::evaluate_callback(static_cast<RunCounter*>(instance)->optimiser, x, g, n, step);
    }

    static int progress(void* instance, const lbfgsfloatval_t* x, const lbfgsfloatval_t* g, lbfgsfloatval_t fx,
                        lbfgsfloatval_t xnorm, lbfgsfloatval_t gnorm, lbfgsfloatval_t step, int n, int k, int ls)
    {
        RunCounter* run = static_cast<RunCounter*>(instance);
        run->iterations = k;
        return VOptNonLin::progress_callback(run->optimiser, x, g, fx, xnorm, gnorm, step, n, k, ls);
    }
};

}  // namespace

int VOptNonLin::minimise()
{
    allocate_arrays();
    pull_variables();
    configure_sparsity();
    lbfgsfloatval_t fx = 0.0;
    const int n = inq_no_variables();
    // A line search that fails after the run has moved (a steep stretch can
    // leave the curvature memory useless) leaves liblbfgs at its last
    // accepted point: a fresh run goes on from there while iterations
    // remain. A run that could not move at all ends the search.
    const int limit = lbfgs_settings.max_iterations;
    int used = 0, code = 0;
    // initial lasts for the whole call and serves to restore the handles; start is refreshed
    // before each run and shows whether that run moved.
    const std::vector<double> initial(variables, variables + n);
    std::vector<double> start;
    for (int restarts = 0;; ++restarts) {
        start.assign(variables, variables + n);
        RunCounter run{this, 0};
        code = lbfgs(n, variables, &fx, &RunCounter::evaluate, &RunCounter::progress, &run, &lbfgs_settings);
        used += run.iterations;
        // The range spans liblbfgs's line search codes, but the codes for the iteration limit and
        // for invalid parameters lie inside it and are taken out, as a restart helps neither.
        const bool line_search_failed = code >= LBFGSERR_OUTOFINTERVAL && code <= LBFGSERR_INCREASEGRADIENT &&
                                        code != LBFGSERR_MAXIMUMITERATION && code != LBFGSERR_INVALIDPARAMETERS;
        if (!line_search_failed || std::equal(start.begin(), start.end(), variables) ||
            restarts == max_line_search_restarts)
            break;
        // With a limit of 100 and 30 iterations used, the next run gets 70. The test on used comes
        // first because a remainder of 0 would mean no limit to liblbfgs.
        if (limit > 0) {
            if (used >= limit) {
                code = LBFGSERR_MAXIMUMITERATION;
                break;
            }
            lbfgs_settings.max_iterations = limit - used;
        }
    }
    // Restarts lower the stored limit; without this the next minimise would begin with only the
    // remainder.
    lbfgs_settings.max_iterations = limit;
    // A cost or a point that is not finite is no minimum: the handles get
    // their starting values back and the caller a failure.
    if (!std::isfinite(fx) || !std::all_of(variables, variables + n, [](double v) { return std::isfinite(v); })) {
        std::copy(initial.begin(), initial.end(), variables);
        push_variables();
        VError("VOptNonLin::minimise -- the search reached a value that is not finite\n");
        return -1;
    }
    // The last evaluation may have left the objects at a trial point that was not accepted, so the
    // reached point is written once more.
    push_variables();
    if (code == LBFGSERR_MAXIMUMITERATION) {
        VPrint("Reached maximum iterations\n");
        return 2;
    }
    // Positive codes count as success. They are not passed on, because liblbfgs's code for an
    // already minimal start is also 2, which here means the iteration limit.
    return code < 0 ? -1 : 0;
}

int VOptNonLin::maximise()
{
    // liblbfgs only minimises, so the flag makes evaluate hand it the negated cost and gradient.
    is_minimising = false;
    const int result = minimise();
    is_minimising = true;
    return result;
}

// The order matters: the point is pushed before the cost is taken, and the subclass computes its
// derivatives before fill_gradient, whose differences move the objects. Everything up to there
// works on the plain objective; the sign comes last, so a cost of 7 is returned as -7 when
// maximising.
double VOptNonLin::evaluate(const double* x, double* g, int n, double)
{
    const double sign = is_minimising ? 1.0 : -1.0;
    // minimise gives liblbfgs the variables array itself, so x can be the same memory, and memcpy
    // must not be used on overlapping blocks.
    if (x != variables)
        std::memcpy(variables, x, size_t(n) * sizeof(double));
    push_variables();
    const double c = inq_total_cost();
    // A derivative left from an earlier point must not pass for one at this point.
    for (VOptNonLinParamBase* p : parameters)
        p->clear_derivative();
    compute_derivatives();
    fill_gradient(c);
    for (int i = 0; i < n; ++i)
        g[i] = sign * gradient[i];
    return sign * c;
}

int VOptNonLin::print_progress(double fx, double xnorm, double gnorm, double step, int k)
{
    // With print_every at 10, iterations 1, 10 and 20 print; with 0 only the first does, and the
    // test for 0 guards the remainder. The sign is applied again so that maximising shows the
    // objective itself.
    if (print_every != -1 && (k == 1 || (print_every != 0 && k % print_every == 0))) {
        const double sign = is_minimising ? 1.0 : -1.0;
        VPrint("%d: fx = %f, xnorm = %f, gnorm = %f, step = %f\n", k, sign * fx, xnorm, gnorm, step);
    }
    // A value other than 0 would tell liblbfgs to stop the run.
    return 0;
}

// instance must have been a VOptNonLin pointer when it became void: where VOptNonLin is a second
// base, a pointer to the subclass can hold a different address.
lbfgsfloatval_t VOptNonLin::evaluate_callback(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, int n,
                                              lbfgsfloatval_t step)
{
    return static_cast<VOptNonLin*>(instance)->evaluate(x, g, n, step);
}

int VOptNonLin::progress_callback(void* instance, const lbfgsfloatval_t*, const lbfgsfloatval_t*, lbfgsfloatval_t fx,
                                  lbfgsfloatval_t xnorm, lbfgsfloatval_t gnorm, lbfgsfloatval_t step, int, int k, int)
{
    return static_cast<VOptNonLin*>(instance)->print_progress(fx, xnorm, gnorm, step, k);
}

// Works at the objects' present values without running liblbfgs, and leaves the sign for
// maximising out of both columns. For a variable without a supplied derivative it only compares
// forward with central differences.
void VOptNonLin::check_gradient()
{
    allocate_arrays();
    pull_variables();
    const int n = inq_no_variables();
    std::vector<double> scratch(size_t(n > 0 ? n : 1));
    for (VOptNonLinParamBase* p : parameters)
        p->clear_derivative();
    compute_derivatives();
    const double c = inq_total_cost();
    fill_gradient(c);
    int i = 0;
    for (size_t k = 0; k < parameters.size(); ++k) {
        const int nk = parameters[k]->inq_no_variables();
        for (int j = 0; j < nk; ++j, ++i) {
            const double kept = variables[i];
            variables[i] = kept + fd_step;
            push_parameter_variables(int(k));
            const double c1 = inq_total_cost();
            variables[i] = kept - fd_step;
            push_parameter_variables(int(k));
            const double c2 = inq_total_cost();
            variables[i] = kept;
            push_parameter_variables(int(k));
            // Stepping both ways cancels the first curvature error: for x * x at 3 this gives 6
            // apart from rounding, where the forward difference gives about 6.0000001.
            scratch[size_t(i)] = (c1 - c2) / (2.0 * fd_step);
            std::printf("Parameter %d, Var %d, grad = %f, fd_grad = %f\n", int(k), j, gradient[i],
                        scratch[size_t(i)]);
        }
    }
    std::fflush(stdout);
}

}  // namespace TavikVisionLib
