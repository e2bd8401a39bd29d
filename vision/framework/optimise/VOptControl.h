#pragma once
// VOptControl: the hyper-parameter search of a vision pipeline. It holds up
// to twenty objects, turns all their hyper-parameters into one search space
// of 1-based candidate indices (one dimension per parameter, in object
// order and then list order), lets a search method propose combinations,
// writes each proposal into the objects, skips those an object declares
// invalid and counts iterations against a limit. Its owner evaluates each
// combination in force and reports the fitness (larger is better): it calls
// get_first and stops when reached_max_iterations is then true; otherwise it
// evaluates the combination in force and calls apply_next_candidate with the
// fitness until that returns false or reached_max_iterations is true. A
// limit of N lets the owner evaluate at most N - 1 combinations.
//
// XML: an "optimiser" element with "method" ("brute", "sa", "sa_init",
// "random", "climb", "climb_init", "const"; the "_init" forms start from the
// parameters' initial values) and "max_iterations" ("%d").
//
// The objects are not owned and must outlive the control.

#include "vision/framework/optimise/VOptSearchRange.h"

#include "vision/core/text/VString.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VOptMethodBase;
class VOptObject;
class VXmlDoc;
class VXmlNode;

enum VOptMethodType : int {
    VOptMethodBruteType = 0,
    VOptMethodSimAnnType = 1,
    VOptMethodRandomType = 2,
    VOptMethodClimbType = 3,
    VOptMethodConstType = 4,
};

class VOptControl {
public:
    static constexpr unsigned int max_objects = 20;

    VOptControl();
    ~VOptControl();
    VOptControl(const VOptControl&) = delete;
    VOptControl& operator=(const VOptControl&) = delete;

    // Registers an object that defines its own parameters: its list is made
    // anew with inq_no_opt_parameters entries and filled by
    // define_opt_parameters. A parameter declared without candidates is
    // left out (reported), and an object left without parameters is not
    // counted: the next registration takes its slot. False, after a report, when
    // twenty objects are registered already.
    bool add_opt_object(VOptObject* object);
    // Registers an object whose list is filled already (read from a file).
    bool store_opt_object(VOptObject* object);

    // Builds the search space, creates the search method (with a new search
    // log "OLog_<seconds>.txt" in the working directory) and applies the
    // first valid combination; false when there are no objects or no valid
    // combination was found. The iteration count is then 1.
    bool get_first();
    // Reports the fitness of the combination in force and applies the next
    // valid one; false when the method has no more. Invalid combinations are
    // reported to the method as the worst fitness and cost no iteration.
    bool apply_next_candidate(double fitness);
    // Writes one point (a candidate index per dimension, truncated) into the
    // objects and lets each apply it; true when every object finds the
    // combination valid. Null writes nothing and gives true.
    bool set_parameter_values(const double* values);
    // True when the iteration count has reached the limit; then also says so
    // on the standard output.
    bool reached_max_iterations() const;
    // One line per parameter of every object: its name and current value.
    void print_parameters() const;

    bool read_from_xml(const VXmlNode& node);
    VXmlNode write_to_xml(VXmlDoc& doc) const;
    // True when the file was loaded and its "optimiser" element read.
    bool LoadVOptControl(const VString& file_name);
    // True when the file was written.
    bool save(const VString& file_name) const;
    // Appends a row to the result log: "%.6f   " per parameter (its current
    // candidate index) and "%.6f\n" for the fitness. A new file first gets a
    // header of the parameter names, each followed by a tab, and "Fitness\n".
    // The log is plain text. False when it could not be written.
    bool write_result_log(const VString& file_name, double fitness) const;

    // Whether get_first gives the new method a search log (it does unless
    // turned off here).
    bool inq_search_log() const { return search_log; }
    void set_search_log(bool flag) { search_log = flag; }

    int inq_method_type() const { return method_type; }
    // False, after a report, for a value outside 0 to 4.
    bool set_method_type(int type);
    bool inq_start_from_initial() const { return start_from_initial; }
    void set_start_from_initial(bool flag) { start_from_initial = flag; }
    unsigned int inq_iteration() const { return iteration; }
    unsigned int inq_max_iterations() const { return max_iterations; }
    void set_max_iterations(unsigned int limit) { max_iterations = limit; }
    unsigned int inq_no_objects() const { return no_objects; }
    VOptObject* inq_object(unsigned int index) const;
    int inq_no_parameters() const { return no_parameters; }
    const std::vector<VOptSearchRange>& inq_ranges() const { return ranges; }
    // The method of the current search, or null before the first get_first.
    const VOptMethodBase* inq_search_method() const { return search_method.get(); }

private:
    // The parameters of an object that the search covers: its count, bounded
    // by the list it holds.
    static int searched_parameters(const VOptObject& object);
    // Removes, with a report each, the parameters an object declares but
    // gives no candidates: they have nothing to search.
    static void drop_undefined_parameters(VOptObject& object);
    // Asks the method for proposals, starting with the given one, until one
    // is valid; false when the method ran out first. The caller names the
    // operation in a report.
    bool apply_first_valid(const double* point, const char* caller);

    int method_type = VOptMethodClimbType;
    unsigned int iteration = 0;
    unsigned int max_iterations = 10000;
    std::unique_ptr<VOptMethodBase> search_method;
    VOptObject* objects[max_objects] = {};
    unsigned int no_objects = 0;
    int no_parameters = 0;
    std::vector<VOptSearchRange> ranges;
    bool start_from_initial = true;
    bool search_log = true;
};

}  // namespace TavikVisionLib
