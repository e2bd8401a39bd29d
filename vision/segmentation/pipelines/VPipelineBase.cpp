/*
 * Holds the pipeline's component list, moves it to and from XML and runs the hyper-parameter
 * search. Files are written with one element per component, under a root whose name later tells
 * load which of its two readers to use. Both readers put the pipeline itself in as element 0, then
 * append the components built from the sibling elements that follow. optimise loops over training,
 * running and saving, and hands each run's score to opt_control, which sets up the next candidate.
 */
#include "vision/segmentation/pipelines/VPipelineBase.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VDir.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/framework/xml/VXmlDoc.h"

namespace TavikVisionLib {

VPipelineBase::VPipelineBase()
{
    opt_control.set_method_type(VOptMethodClimbType);
    opt_control.add_opt_object(this);
}

VPipelineBase::~VPipelineBase()
{
    clear();
}

VString VPipelineBase::inq_name() const
{
    return inq_component_sub_type();
}

VString VPipelineBase::inq_component_name() const
{
    return "Main application";
}

VString VPipelineBase::inq_component_sub_type() const
{
    return "Main application";
}

VXmlNode VPipelineBase::write_config_to_xml(VXmlDoc* destination) const
{
    return VXmlNode(destination, "Application_config");
}

VXmlNode VPipelineBase::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    return VXmlNode(destination, "Application_params");
}

bool VPipelineBase::read_config_from_xml(const VXmlNode&)
{
    return true;
}

bool VPipelineBase::read_params_from_xml(const VXmlNode&)
{
    return true;
}

// The component joins the list before it is registered, so it stays there even when the
// registration returns false.
bool VPipelineBase::add_component(VPipelineComponentBase* component)
{
    components.push_back(component);
    return opt_control.add_opt_object(component->inq_opt_object());
}

// The two vectors run in parallel: index i means the same group in both, and options_valid and
// ask_options count on that.
void VPipelineBase::add_option_group(const VString& group_name, const std::vector<VString>& values)
{
    option_names.push_back(group_name);
    option_values.push_back(values);
}

// After a load, element 0 is this pipeline itself, so a loop that deleted the elements would
// destroy the object running it.
void VPipelineBase::clear()
{
    option_names.clear();
    option_values.clear();
    components.clear();
}

// Returns the root without attaching it to the document, so that write_opt_config_file can append
// more children first.
VXmlNode VPipelineBase::write_components(VXmlDoc* destination, const VString& root_name, int no_components) const
{
    VXmlNode root(destination, root_name);
    root.add_property("number_of_components", no_components);
    for (const VPipelineComponentBase* component : components)
        root.add_child(component->write_component_to_xml(destination));
    return root;
}

bool VPipelineBase::write_config_file(const VString& file_name, const std::vector<VString>&)
{
    VXmlDoc doc;
    doc.add_root(write_components(&doc, "configuration_file", int(components.size())));
    doc.save(file_name);
    return true;
}

// The order of the children is what load_optimisation walks through: the component elements, then
// the optimiser's, then one parameter element per component. Three components give 3 + 1 + 3 = 7
// children.
bool VPipelineBase::write_opt_config_file(const VString& file_name, const std::vector<VString>&)
{
    VXmlDoc doc;
    VXmlNode root = write_components(&doc, "opt_configuration_file", int(components.size()));
    root.add_child(opt_control.write_to_xml(doc));
    for (VPipelineComponentBase* component : components)
        root.add_child(component->write_opt_parameters_to_xml(&doc));
    doc.add_root(std::move(root));
    doc.save(file_name);
    return true;
}

bool VPipelineBase::save(const VString& file_name)
{
    VXmlDoc doc;
    VXmlNode root(&doc, "configuration_file");
    root.add_property("number_of_components", int(components.size()) + 1);
    for (const VPipelineComponentBase* component : components)
        root.add_child(component->write_trained_component_to_xml(&doc, file_name));
    // Scores are kept only when a run set an overall score; named values alone are not written.
    // load_pipeline steps over this element.
    if (results.inq_has_score())
        root.add_child(results.write_to_xml(&doc));
    doc.add_root(std::move(root));
    doc.save(file_name);
    return true;
}

bool VPipelineBase::load(const VString& file_name, bool with_params)
{
    // Clearing comes before the file is tried, so a failed load leaves the list empty. The option
    // groups go too; parse_command_line_arguments defines them again on its next call.
    clear();
    VXmlDoc doc;
    if (!doc.load(file_name)) {
        VError(VString("VPipelineBase::load pipeline-- could not read XML file: ") + file_name + VString("\n"));
        return false;
    }
    VXmlNode root = doc.inq_root();
    // Only load_optimisation needs the count, to find where the components end and the optimiser's
    // element begins; load_pipeline goes on until the siblings run out.
    int no_components = 0;
    root.inq_prop_val("number_of_components", no_components);
    // Every other root name is treated as an optimisation file.
    if (root.inq_name() == VString("configuration_file"))
        return load_pipeline(root, with_params);
    return load_optimisation(root, no_components);
}

bool VPipelineBase::load_pipeline(VXmlNode root, bool with_params)
{
    // The first child describes the pipeline itself: its first child is the configuration, and the
    // sibling after that holds the parameters.
    VXmlNode own = root.inq_first_child();
    VXmlNode config = own.inq_first_child();
    read_config_from_xml(config);
    if (with_params)
        read_params_from_xml(config.inq_next_sibling());
    // Element 0 has to be the pipeline, so that a later save writes its element first, where the
    // readers expect it.
    components.push_back(this);
    for (VXmlNode node = own.inq_next_sibling(); !node.inq_is_empty(); node = node.inq_next_sibling()) {
        // The scores a saved pipeline carries are not a component.
        if (node.inq_name() == VString("Results"))
            continue;
        std::unique_ptr<VPipelineComponentBase> component =
            VPipelineComponentBase::read_trained_component_from_xml(node, with_params);
        if (!component)
            return false;
        // release passes the component out of the unique_ptr; from here the list holds a plain
        // pointer that nothing in this class deletes.
        components.push_back(component.release());
    }
    return true;
}

bool VPipelineBase::load_optimisation(VXmlNode root, int no_components)
{
    VXmlNode node = root.inq_first_child();
    read_config_from_xml(node.inq_first_child());
    components.push_back(this);
    // Starts at 1 because the pipeline's own element was the first child. With a count of 3, two
    // more siblings are read as components and the next one goes to the optimiser.
    for (int i = 1; i < no_components; ++i) {
        node = node.inq_next_sibling();
        std::unique_ptr<VPipelineComponentBase> component =
            VPipelineComponentBase::read_trained_component_from_xml(node, false);
        if (!component)
            return false;
        components.push_back(component.release());
    }
    node = node.inq_next_sibling();
    opt_control.read_from_xml(node);
    // The list includes this pipeline, so its parameter element is consumed as well; skipping it
    // would shift every later component onto the wrong element. Each object is stored only after
    // its parameters have been read.
    for (VPipelineComponentBase* component : components) {
        node = node.inq_next_sibling();
        component->read_opt_parameters_from_xml(node);
        opt_control.store_opt_object(component->inq_opt_object());
    }
    return true;
}

bool VPipelineBase::optimise()
{
    // Lies far below ordinary scores, so that the first candidate normally becomes the best so
    // far.
    double best = -1e100;
    opt_control.get_first();
    // Having no iterations left before the first candidate counts as success, and nothing is run
    // or saved.
    if (opt_control.reached_max_iterations())
        return true;
    const VString directory = add_trailing_separator(results_directory);
    int counter = -1;
    do {
        opt_control.print_parameters();
        if (needs_training())
            train();
        results = run();
        ++counter;
        VPrint("Optimized configuration %d:\n", counter);
        results.print();
        if (save_all_candidates)
            save(directory + VString("OptParams_%d.xml", counter));
        // Strictly greater, so a tie keeps the earlier candidate. Scores 0.5, 0.4, 0.7 write
        // BestParams_0.xml and BestParams_2.xml; the file with the highest number is the best.
        if (results.inq_score() > best) {
            best = results.inq_score();
            save(directory + VString("BestParams_%d.xml", counter));
        }
        VPrint("Best results so far = %f\n", best);
        VRandSeed();
    } while (opt_control.apply_next_candidate(results.inq_score()) && !opt_control.reached_max_iterations());
    return true;
}

} // namespace TavikVisionLib
