// VOptControl: registration, the search space, the walk through valid
// combinations, the "optimiser" element and the result log.
#include "vision/framework/optimise/VOptControl.h"

#include "vision/framework/optimise/VOptMethodBrute.h"
#include "vision/framework/optimise/VOptMethodClimb.h"
#include "vision/framework/optimise/VOptMethodConst.h"
#include "vision/framework/optimise/VOptMethodRandom.h"
#include "vision/framework/optimise/VOptMethodSimAnn.h"
#include "vision/framework/optimise/VOptObject.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"

#include <QFileInfo>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace TavikVisionLib {

namespace {

// The fitness reported for a combination that an object refused: the most
// negative 32-bit float.
constexpr double invalid_fitness = -double(FLT_MAX);

// Ties a word of the XML "method" property to a method type and a start flag. The flag is folded
// into the word, so one type can stand under two words.
struct MethodKey {
    const char* key;
    int type;
    bool from_initial;
};

// read_from_xml searches this table and method_key does the reverse, so a new method needs an
// entry in both. For example, "climb_init" reads as VOptMethodClimbType with true, and that pair
// is written as "climb_init" again.
const MethodKey method_keys[] = {
    {"sa", VOptMethodSimAnnType, false},     {"sa_init", VOptMethodSimAnnType, true},
    {"random", VOptMethodRandomType, false}, {"brute", VOptMethodBruteType, false},
    {"climb", VOptMethodClimbType, false},   {"climb_init", VOptMethodClimbType, true},
    {"const", VOptMethodConstType, false},
};

const char* method_key(int type, bool from_initial)
{
    // Only annealing and climbing have a second word for the start flag. For the other types the
    // flag is not written, and reading the word back sets it to false.
    switch (type) {
    case VOptMethodBruteType: return "brute";
    case VOptMethodSimAnnType: return from_initial ? "sa_init" : "sa";
    case VOptMethodRandomType: return "random";
    case VOptMethodClimbType: return from_initial ? "climb_init" : "climb";
    default: return "const";
    }
}

// Formats one number and writes it without the terminating zero. The format must take exactly one
// double.
bool append_bytes(VFile& file, const char* format, double value)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
    if (n < 0)
        return false;
    // snprintf returns the length the full text needs, without the terminator, so a result of 64
    // or more means the buffer holds a cut text. With "%.6f\n", 1e60 needs 61 digits, a point, six
    // decimals and the line end, 69 characters, and takes the longer path below.
    if (size_t(n) < sizeof buffer)
        return file.write(buffer, 1, unsigned(n));
    std::string wide(size_t(n) + 1, '\0');
    std::snprintf(&wide[0], wide.size(), format, value);
    return file.write(wide.data(), 1, unsigned(n));
}

// Writes the text as UTF-8. An empty text counts as written and does not reach the file.
bool append_text(VFile& file, const VString& text)
{
    const QByteArray bytes = text.to_q_string().toUtf8();
    return bytes.isEmpty() || file.write(bytes.constData(), 1, unsigned(bytes.size()));
}

}  // namespace

VOptControl::VOptControl() = default;

// Defined here and not in the header because the unique_ptr member must see the complete
// VOptMethodBase to delete it, and the header only declares that class.
VOptControl::~VOptControl() = default;

// Gives null for an index at or beyond the number of counted objects, so a slot that was filled
// but not counted cannot be reached.
VOptObject* VOptControl::inq_object(unsigned int index) const
{
    return index < no_objects ? objects[index] : nullptr;
}

bool VOptControl::set_method_type(int type)
{
    // The range test relies on the enum values running without gaps from brute (0) to const (4). A
    // search method that already exists stays as it is; get_first creates one of the new type.
    if (type < VOptMethodBruteType || type > VOptMethodConstType) {
        VError("VOptControl::set_method_type -- unknown method type %d\n", type);
        return false;
    }
    method_type = type;
    return true;
}

int VOptControl::searched_parameters(const VOptObject& object)
{
    // A negative count is raised to 0 first, since the cast to size_t would turn it into a huge
    // number. An object that reports 8 parameters but holds a list of 5 gives 5.
    const int count = std::max(object.inq_no_parameters(), 0);
    return int(std::min(size_t(count), object.inq_parameters().size()));
}

bool VOptControl::add_opt_object(VOptObject* object)
{
    if (no_objects >= max_objects) {
        VError("VOptControl::add_opt_object -- Too many optimisation objects already added");
        return false;
    }
    if (object == nullptr)
        return false;
    // The slot is filled before the object is counted. If the object turns out to have nothing to
    // search, no_objects stays put and the next registration overwrites the slot.
    objects[no_objects] = object;
    object->set_object_name(object->inq_name());
    const int count = object->inq_no_opt_parameters();
    if (count <= 0)
        return true;
    // Clearing first keeps a second registration of the same object from doubling its list. The
    // blank entries give define_opt_parameters one entry per announced parameter.
    object->inq_parameters().clear();
    for (int i = 0; i < count; ++i)
        object->add_parameter(VOptParam());
    object->define_opt_parameters();
    // This can only run after define_opt_parameters, because until then it is not settled which
    // entries have candidates.
    drop_undefined_parameters(*object);
    if (searched_parameters(*object) > 0)
        ++no_objects;
    return true;
}

void VOptControl::drop_undefined_parameters(VOptObject& object)
{
    // The survivors are copied aside because the declared list is a reference to the very list
    // that is cleared below. If the third of 8 entries has no candidates, the report names
    // parameter 2, and the five entries after it each move up one place.
    std::vector<VOptParam> kept;
    const std::vector<VOptParam>& declared = object.inq_parameters();
    for (size_t j = 0; j < declared.size(); ++j) {
        if (declared[j].inq_no_values() > 0)
            kept.push_back(declared[j]);
        else
            VError(VString("VOptControl::add_opt_object -- parameter %d of ", int(j)) + object.inq_object_name() +
                   VString(" defines no candidates and is left out of the search\n"));
    }
    if (kept.size() == declared.size())
        return;
    object.inq_parameters().clear();
    for (const VOptParam& parameter : kept)
        object.add_parameter(parameter);
}

bool VOptControl::store_opt_object(VOptObject* object)
{
    if (no_objects >= max_objects) {
        VError("VOptControl::store_opt_object -- maximum number of objects reached\n");
        return false;
    }
    if (object == nullptr)
        return false;
    // The list is taken as it stands. An object without parameters is counted here too; it adds no
    // dimension but is still asked whether each combination is valid.
    objects[no_objects++] = object;
    return true;
}

bool VOptControl::get_first()
{
    if (no_objects == 0) {
        VError("VOptObject::get_first - There are no objects to optimise");
        return false;
    }
    no_parameters = 0;
    for (unsigned int i = 0; i < no_objects; ++i)
        no_parameters += searched_parameters(*objects[i]);

    // The search method keeps a pointer into this vector, so it must not be resized or refilled
    // while that method is still proposing points.
    ranges.clear();
    ranges.reserve(size_t(no_parameters));
    for (unsigned int i = 0; i < no_objects; ++i) {
        const std::vector<VOptParam>& parameters = objects[i]->inq_parameters();
        const int n = searched_parameters(*objects[i]);
        for (int j = 0; j < n; ++j) {
            VOptSearchRange range;
            range.name = parameters[size_t(j)].inq_name();
            // Candidates are numbered from 1, so a parameter with 5 of them spans 1 to 5 in steps
            // of 1, which is a grid of 5 values.
            range.lower = 1.0;
            range.upper = parameters[size_t(j)].inq_no_values();
            range.step = 1.0;
            range.quantitative = parameters[size_t(j)].inq_is_quantitative();
            ranges.push_back(range);
        }
    }

    // Destroying the previous method closes its log before the next one is opened. The name is
    // built from whole seconds, so two starts within one second share it.
    search_method.reset();
    const VString log_name = search_log ? VString("OLog_%d.txt", int(uint32_t(std::time(nullptr)))) : VString();
    switch (method_type) {
    case VOptMethodBruteType:
        search_method = std::make_unique<VOptMethodBrute>(ranges.data(), no_parameters, log_name);
        break;
    case VOptMethodSimAnnType:
        search_method = std::make_unique<VOptMethodSimAnn>(ranges.data(), no_parameters, log_name);
        break;
    case VOptMethodRandomType:
        search_method = std::make_unique<VOptMethodRandom>(ranges.data(), no_parameters, log_name);
        break;
    case VOptMethodClimbType:
        search_method = std::make_unique<VOptMethodClimb>(ranges.data(), no_parameters, log_name);
        break;
    default:
        search_method = std::make_unique<VOptMethodConst>(ranges.data(), no_parameters, log_name);
        break;
    }

    // The start values are collected in the same object and list order as the ranges, so entry k
    // of one belongs to entry k of the other. Without them the method gets null and picks its own
    // start.
    std::vector<double> start;
    if (start_from_initial) {
        start.reserve(size_t(no_parameters));
        for (unsigned int i = 0; i < no_objects; ++i) {
            const std::vector<VOptParam>& parameters = objects[i]->inq_parameters();
            const int n = searched_parameters(*objects[i]);
            for (int j = 0; j < n; ++j)
                start.push_back(parameters[size_t(j)].GetInitialState());
        }
    }
    iteration = 1;
    const double* point = search_method->get_first(start_from_initial ? start.data() : nullptr);
    return apply_first_valid(point, "get_first");
}

bool VOptControl::apply_first_valid(const double* point, const char* caller)
{
    // Brute force and annealing run out by themselves; the other methods
    // never do, so a space whose combinations they keep finding invalid (a
    // fixed point that an object refuses, say) would hold the owner for
    // ever. Their run of refused proposals is bounded by the iteration
    // limit.
    const bool ends_by_itself = method_type == VOptMethodBruteType || method_type == VOptMethodSimAnnType;
    // The count is local, so each call begins with the full allowance. With a limit of 3, the
    // third refused proposal ends the walk; a limit of 0 is treated as 1.
    unsigned int refused = 0;
    while (point != nullptr) {
        if (set_parameter_values(point))
            return true;
        if (!ends_by_itself && ++refused >= std::max(max_iterations, 1u)) {
            VError("VOptControl::%s -- no valid combination among %u proposals\n", caller, refused);
            return false;
        }
        // The refusal is reported like a fitness, so the method logs the point and moves on from
        // it.
        point = search_method->get_next(invalid_fitness);
    }
    return false;
}

bool VOptControl::apply_next_candidate(double fitness)
{
    if (!search_method) {
        VError("VOptControl::apply_next_candidate -- the search has not started\n");
        return false;
    }
    // The fitness belongs to the combination still in force, so it is handed over before new
    // values are written into the objects.
    const bool valid = apply_first_valid(search_method->get_next(fitness), "apply_next_candidate");
    // Counts once per call, however many proposals were refused on the way, and also when the
    // search has ended.
    ++iteration;
    return valid;
}

bool VOptControl::set_parameter_values(const double* values)
{
    if (values == nullptr)
        return true;
    // One index runs through all objects, so the values must follow the order used in get_first,
    // and the parameter lists must keep their lengths during a search.
    size_t k = 0;
    bool valid = true;
    for (unsigned int i = 0; i < no_objects; ++i) {
        VOptObject& object = *objects[i];
        std::vector<VOptParam>& parameters = object.inq_parameters();
        const int n = searched_parameters(object);
        for (int j = 0; j < n; ++j)
            parameters[size_t(j)].set_state(values[k++]);
        object.SetOptParameters();
        // The loop goes on after a refusal so that every object receives its share of the same
        // combination.
        if (!object.is_valid_opt_parameters())
            valid = false;
    }
    return valid;
}

bool VOptControl::reached_max_iterations() const
{
    // With a limit of 3 the count is 1 after get_first and reaches 3 after two calls of
    // apply_next_candidate, so two combinations are evaluated.
    if (iteration < max_iterations)
        return false;
    std::printf("Reached max iterations\n");
    return true;
}

void VOptControl::print_parameters() const
{
    for (unsigned int i = 0; i < no_objects; ++i) {
        const std::vector<VOptParam>& parameters = objects[i]->inq_parameters();
        const int n = searched_parameters(*objects[i]);
        for (int j = 0; j < n; ++j)
            VPrint(VString("Object %d, Param %d, name = ", int(i), j) + parameters[size_t(j)].inq_name() +
                   VString(", val = ") + parameters[size_t(j)].inq_value_text() + VString("\n"));
    }
}

bool VOptControl::read_from_xml(const VXmlNode& node)
{
    // Cleared before anything is checked, so a failed read leaves the flag false while the method
    // type keeps its earlier value.
    start_from_initial = false;
    if (node.inq_name() != VString("optimiser")) {
        VError("VOptControl::read_from_xml -- could not read the method type\n");
        return false;
    }
    unsigned int limit = 0;
    // A missing property keeps the present limit. A limit that was read stays in force even if the
    // method word is then not recognised.
    if (node.inq_prop_val("max_iterations", limit))
        max_iterations = limit;
    VString key;
    node.inq_prop_val("method", key);
    for (const MethodKey& m : method_keys) {
        if (key == VString(m.key)) {
            method_type = m.type;
            start_from_initial = m.from_initial;
            return true;
        }
    }
    VError("VOptControl::read_from_xml -- could not read the method type\n");
    return false;
}

VXmlNode VOptControl::write_to_xml(VXmlDoc& doc) const
{
    VXmlNode node(&doc, "optimiser");
    node.add_property("method", method_key(method_type, start_from_initial));
    node.add_property("max_iterations", max_iterations);
    return node;
}

bool VOptControl::LoadVOptControl(const VString& file_name)
{
    VXmlDoc doc;
    if (!doc.load(file_name)) {
        VError("VOptControl::LoadVOptControl - Could not load Xml document");
        return false;
    }
    return read_from_xml(doc.inq_root());
}

bool VOptControl::save(const VString& file_name) const
{
    VPrint("Saving optimisation details");
    VXmlDoc doc;
    doc.add_root(write_to_xml(doc));
    return doc.save(file_name);
}

bool VOptControl::write_result_log(const VString& file_name, double fitness) const
{
    // Checked before the file is opened, since opening may create it. The answer decides whether
    // the header is written, so a continued log keeps its first header.
    const bool exists = QFileInfo::exists(file_name.to_q_string());
    VFile file(file_name, exists ? 2 : 1);
    if (!file.inq_is_open())
        return false;
    bool written = true;
    if (!exists) {
        for (unsigned int i = 0; i < no_objects; ++i) {
            const std::vector<VOptParam>& parameters = objects[i]->inq_parameters();
            const int n = searched_parameters(*objects[i]);
            // The write stands to the left of && so that it is still attempted after an earlier
            // one has failed.
            for (int j = 0; j < n; ++j)
                written = append_text(file, parameters[size_t(j)].inq_name() + VString("\t")) && written;
        }
        written = append_text(file, VString("Fitness\n")) && written;
    }
    for (unsigned int i = 0; i < no_objects; ++i) {
        const std::vector<VOptParam>& parameters = objects[i]->inq_parameters();
        const int n = searched_parameters(*objects[i]);
        for (int j = 0; j < n; ++j)
            written = append_bytes(file, "%.6f   ", double(parameters[size_t(j)].inq_state())) && written;
    }
    written = append_bytes(file, "%.6f\n", fitness) && written;
    // close comes first so that it runs even after a failed write, and its own failure also makes
    // the result false.
    return file.close() && written;
}

}  // namespace TavikVisionLib
