#pragma once
// VOptNonLin: the gradient optimiser that learners derive from (as a second
// base) to fit continuous parameters. The subclass supplies the cost and,
// where it can, analytic derivatives; it registers its variables through
// parameter handles (VOptNonLinParamBase), which live in the order added.
// minimise packs every handle's variables into one vector, runs liblbfgs
// over it (the orthant-wise L1 variant when sparse handles are present) with
// forward differences wherever no derivative was supplied, and writes the
// reached point back through the handles.
//
// Sparse handles must precede all others: their variables form the leading
// run 0 .. s - 1 that carries the L1 penalty of coefficient 1.

#include <lbfgs.h>

#include <vector>

namespace TavikVisionLib {

class VArray;
class VIntrinsic;
class VOptNonLinParamBase;
class VPoint2DVec;
class VTransform2DSim;
class VTransform3DEuc;
class VTransform3DRot;

class VOptNonLin {
public:
    VOptNonLin();
    // The settings only (print interval, L-BFGS settings, step, direction);
    // handles and work arrays are never shared.
    VOptNonLin(const VOptNonLin& other);
    VOptNonLin& operator=(const VOptNonLin& other);
    virtual ~VOptNonLin();

    // The objective at the current values of the handled variables.
    virtual double compute_cost() = 0;
    // Called right after compute_cost at the same point during a run (first
    // in the gradient check); an override calls set_opt_param_derivative for
    // the parameters whose derivatives it knows. The base supplies none.
    virtual void compute_derivatives();

    // liblbfgs's defaults, the iteration limit unless max_iterations is -1
    // (no limit), the print interval (-1: silent); deletes every handle.
    bool reset(int max_iterations, int print_every);
    void set_print_every(int every) { print_every = every; }
    int inq_print_every() const { return print_every; }
    const lbfgs_parameter_t& inq_lbfgs_settings() const { return lbfgs_settings; }
    void clear_parameters();

    // Each adds one handle on a caller-owned object that must outlive the
    // run; a weight adds weight * sum of squares to the cost.
    void add_parameter_double(double* value, double weight);
    void add_parameter_array(VArray* value, double weight);
    // Refused with a report unless every handle already added is sparse,
    // and for a zero or non-finite weight.
    void add_parameter_sprase(VArray* value, double weight);
    void add_parameter_double_ptr(double* values, int count, double weight);
    void add_parameter_double_constrained(double* value, double bound1, double bound2);
    void add_parameter_double_pos(double* value);
    void add_parameter_pos_def(VArray* matrix);
    void add_parameter_proportions(VArray* proportions);
    void add_parameter_intrinsic(VIntrinsic* intrinsic);
    void add_parameter_point_vec(VPoint2DVec* points);
    void add_parameter_2d_sim(VTransform2DSim* transform);
    void add_parameter_3d_euc(VTransform3DEuc* transform);
    void add_parameter_3d_rot(VTransform3DRot* transform);

    int inq_no_parameters() const { return int(parameters.size()); }
    int inq_no_variables() const;
    // compute_cost plus every handle's regularisation cost.
    double inq_total_cost();

    // Parameter index's current value; a bad index is reported and nothing
    // is written.
    void inq_opt_param(int index, double& value) const;
    void inq_opt_param(int index, double* values) const;
    void inq_opt_param(int index, VArray& value) const;
    void inq_opt_param(int index, VPoint2DVec& value) const;
    void inq_opt_param(int index, VTransform2DSim& value) const;
    void inq_opt_param(int index, VIntrinsic& value) const;
    void inq_opt_param(int index, VTransform3DEuc& value) const;
    void inq_opt_param(int index, VTransform3DRot& value) const;

    // The derivative of the objective with respect to parameter index's
    // object, for the current evaluation.
    void set_opt_param_derivative(int index, const VArray& derivative);
    void set_opt_param_derivative(int index, const VPoint2DVec& derivative);  // 2 x n
    void set_opt_param_derivative(int index, const VTransform2DSim& derivative);  // angle, scale, x, y
    void set_opt_param_derivative(int index, double derivative);
    // As many values as the double-pointer handle at index holds.
    void set_opt_param_derivative(int index, const double* derivative);

    // 0 on convergence (or when the start is already a minimum or the run
    // was stopped), 2 at the iteration limit (after "Reached maximum
    // iterations\n"), -1 when liblbfgs failed (line search, rounding,
    // invalid settings, no variables, a cost or point that is not finite).
    // The reached point is written back, except a point or cost that is not
    // finite: then the starting values are, with a report.
    int minimise();
    // minimise of minus the objective (and its regularisation).
    int maximise();
    // Prints analytic (or forward-difference) derivatives beside central
    // differences, one line per variable, to the standard output.
    void check_gradient();

    // The bodies of liblbfgs's callbacks.
    double evaluate(const double* x, double* g, int n, double step);
    int print_progress(double fx, double xnorm, double gnorm, double step, int k);
    static lbfgsfloatval_t evaluate_callback(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, int n,
                                             lbfgsfloatval_t step);
    static int progress_callback(void* instance, const lbfgsfloatval_t* x, const lbfgsfloatval_t* g,
                                 lbfgsfloatval_t fx, lbfgsfloatval_t xnorm, lbfgsfloatval_t gnorm,
                                 lbfgsfloatval_t step, int n, int k, int ls);

protected:
    int print_every = 1;
    lbfgs_parameter_t lbfgs_settings;
    double* variables = nullptr;
    double* gradient = nullptr;
    double fd_step = 1e-7;
    bool is_minimising = true;
    std::vector<VOptNonLinParamBase*> parameters;

private:
    void add(VOptNonLinParamBase* handle);
    bool check_index(int index) const;
    void allocate_arrays();
    void free_arrays();
    void pull_variables();
    void push_variables();
    void push_parameter_variables(int k);
    int inq_offset(int k) const;
    void configure_sparsity();
    void fill_gradient(double cost);
};

}  // namespace TavikVisionLib
