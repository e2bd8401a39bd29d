// The command-line driver of VPipelineBase: configuring, training, running,
// applying and optimising a pipeline stored in an XML file.
#include "vision/segmentation/pipelines/VPipelineBase.h"

#include "vision/core/diagnostics/VError.h"

#include <QFileInfo>

namespace TavikVisionLib {

namespace {

// parse_command_line_arguments looks the mode up in a table and calls its handler, which checks
// the arguments before it touches the pipeline. Handlers return nothing: failure travels through
// command_failed, which the parser clears first and turns into its own result last. The
// configuration modes share write_configuration, RUN and APPLY share run_or_apply, and the file
// modes all go through check_file_arguments. Training and running write under a new name made from
// the input's.
bool is_xml_file(const VString& file_name)
{
    return QFileInfo(file_name.to_q_string()).suffix() == QString("xml");
}

// A folder of that name does not count as a file.
bool file_exists(const VString& file_name)
{
    return QFileInfo(file_name.to_q_string()).isFile();
}

} // namespace

bool VPipelineBase::parse_command_line_arguments(const std::vector<VString>& args)
{
    // Cleared here so that a failure of an earlier command on the same object does not carry over.
    command_failed = false;
    // Must come before the first print_usage, which lists the groups. The test keeps a second call
    // from adding every group twice.
    if (option_names.empty())
        define_options();
    if (args.empty()) {
        VError("VPipelineBase::parse_command_line_arguments -- no arguments\n");
        print_usage();
        return false;
    }
    const VString& mode = args[0];
    using Handler = void (VPipelineBase::*)(const std::vector<VString>&);
    struct Mode {
        const char* name;
        Handler handler;
    };
    // Mode names are compared with their case: "TRAIN" is accepted, "train" falls through to the
    // usage text.
    static const Mode modes[] = {{"TRAIN", &VPipelineBase::train_called},
                                 {"CONFIG", &VPipelineBase::config_called},
                                 {"OPT_CONFIG", &VPipelineBase::opt_config_called},
                                 {"OPT", &VPipelineBase::opt_called},
                                 {"RUN", &VPipelineBase::run_called},
                                 {"APPLY", &VPipelineBase::apply_called}};
    if (mode.inq_lower_case() == VString("-help") || mode == VString("-?") || mode == VString("-h")) {
        print_usage();
        return true;
    }
    for (const Mode& m : modes) {
        if (mode == VString(m.name)) {
            // Recorded before the handler checks the name, so configuration_file may hold a name
            // that is then rejected.
            if (args.size() >= 2)
                configuration_file = args[1];
            (this->*m.handler)(args);
            return !command_failed;
        }
    }
    VError("VPipelineBase::parse_command_line_arguments -- cannot interpret arguments. \n\n");
    print_usage();
    return false;
}

// With exact_count the mode and the file must be the only arguments; otherwise option values may
// follow. "RUN a.xml x" is refused, while "CONFIG a.xml x" passes. On false the error is already
// reported and command_failed set, so callers just return.
bool VPipelineBase::check_file_arguments(const std::vector<VString>& args, const char* handler, bool exact_count,
                                         const char* extension_end)
{
    if (exact_count ? args.size() != 2 : args.size() < 2) {
        VError(VString("VPipelineBase::") + VString(handler) + VString(" -- could not interpret command line\n"));
        print_usage();
        command_failed = true;
        return false;
    }
    // args[1] may be read only after the count test above. The suffix is what follows the last
    // dot, compared with its case: "scene.v2.xml" passes, "scene.XML" does not.
    if (!is_xml_file(args[1])) {
        VError(VString("VPipeline::") + VString(handler) +
               VString("-- second argument must be configuration filename ending in '.xml'") + VString(extension_end));
        print_usage();
        command_failed = true;
        return false;
    }
    return true;
}

void VPipelineBase::train_called(const std::vector<VString>& args)
{
    // Failure is assumed from the start, so each early return below already counts as one; only
    // the last line can clear the flag.
    command_failed = true;
    if (!needs_training()) {
        VError("VPipelineBase::train called, but pipeline has no components that need training\n");
        return;
    }
    if (!check_file_arguments(args, "train_called", true, "\n"))
        return;
    if (!file_exists(args[1])) {
        VError(VString("VPipeline::train_called -- configuration file doesn't exist: ") + args[1] + VString("\n"));
        return;
    }
    // An untrained pipeline never replaces a trained one.
    if (!load(args[1], false) || !train()) {
        VError(VString("VPipeline::train_called -- training failed; nothing was written\n"));
        return;
    }
    // "scene.xml" is saved as "scene_trained.xml", the name that the usage text gives for RUN and
    // APPLY.
    command_failed = !save(args[1].inq_insert_before_suffix("_trained"));
}

void VPipelineBase::run_called(const std::vector<VString>& args)
{
    run_or_apply(args, "run_called", false);
}

void VPipelineBase::apply_called(const std::vector<VString>& args)
{
    run_or_apply(args, "apply_called", true);
}

// Unlike training, this loads with parameters, since the trained values are what is run.
void VPipelineBase::run_or_apply(const std::vector<VString>& args, const char* handler, bool applying)
{
    if (!check_file_arguments(args, handler, true, ""))
        return;
    if (!file_exists(args[1])) {
        VError(VString("VPipeline::") + VString(handler) + VString(" -- configuration file doesn't exist"));
        command_failed = true;
        return;
    }
    if (!load(args[1], true)) {
        command_failed = true;
        return;
    }
    // Stored in the member because save takes the scores from there. Scores from apply are not
    // printed, but they still reach the file when there is an overall score.
    results = applying ? apply() : run();
    if (!applying)
        results.print();
    save(args[1].inq_insert_before_suffix("_results"));
}

void VPipelineBase::opt_called(const std::vector<VString>& args)
{
    if (!check_file_arguments(args, "opt_called", true, "\n"))
        return;
    if (!file_exists(args[1])) {
        VError("VPipeline::opt_called -- configuration file doesn't exist\n");
        command_failed = true;
        return;
    }
    // The || stops at a failed load, so the search never starts on a partly read pipeline.
    command_failed = !load(args[1], true) || !optimise();
}

// Option values start at index 2, after the mode and the file name: "CONFIG a.xml x y" gives {x,
// y}. With none given, the user is asked.
std::vector<VString> VPipelineBase::chosen_options(const std::vector<VString>& args) const
{
    if (args.size() > 2)
        return std::vector<VString>(args.begin() + 2, args.end());
    return ask_options();
}

void VPipelineBase::config_called(const std::vector<VString>& args)
{
    write_configuration(args, "config_called", false);
}

void VPipelineBase::opt_config_called(const std::vector<VString>& args)
{
    write_configuration(args, "opt_config_called", true);
}

void VPipelineBase::write_configuration(const std::vector<VString>& args, const char* handler, bool for_optimising)
{
    if (!check_file_arguments(args, handler, false, "\n"))
        return;
    const std::vector<VString> chosen = chosen_options(args);
    // Answers from the menus pass through the same check as values from the command line.
    if (!options_valid(chosen)) {
        print_usage();
        command_failed = true;
        return;
    }
    // Has to precede the writing, because the write functions take their elements from the
    // component list and not from the chosen values.
    configure_interactively(chosen);
    if (for_optimising)
        write_opt_config_file(args[1], chosen);
    else
        write_config_file(args[1], chosen);
}

// The size test comes first because the loop indexes option_values by the position in chosen.
// Values are matched by position, so the right values in the wrong group order fail. Without any
// groups, only an empty choice is valid.
bool VPipelineBase::options_valid(const std::vector<VString>& chosen) const
{
    if (chosen.size() != option_values.size())
        return false;
    for (size_t i = 0; i < chosen.size(); ++i)
        if (!chosen[i].inq_is_in(option_values[i]))
            return false;
    return true;
}

std::vector<VString> VPipelineBase::ask_options() const
{
    std::vector<VString> answers;
    for (size_t i = 0; i < option_names.size(); ++i)
        answers.push_back(VChooseOption(option_names[i], option_values[i]));
    return answers;
}

// Needs the option groups to be defined already; otherwise the command lines and the value tables
// at the end come out without them.
void VPipelineBase::print_usage()
{
    VString groups;
    for (const VString& name : option_names)
        groups += name + VString(" ");
    VPrint(VString("\n\nTo generate configuration file use arguments: \n\n<Program.exe> CONFIG config_name.xml ") + groups);
    VPrint("\nor to generate config file interactively use \n\n<Program.exe> CONFIG config_name.xml\n\n");
    VPrint(VString("To generate optimization config file file use arguments: \n\n<Program.exe> OPT_CONFIG "
                   "opt_config_name.xml ") +
           groups);
    VPrint("\nor to generate optimisation config file interactively use \n\n <Program.exe> OPT_CONFIG "
           "config_name.xml\n\n");
    // The TRAIN line is left out for a pipeline that train_called would refuse.
    if (needs_training())
        VPrint("To train the pipeline use <Program.exe> TRAIN config_name.xml\n");
    VPrint("To optimise the pipeline use <Program.exe> OPT opt_config_name.xml\n");
    VPrint("To run the pipeline use <Program.exe> RUN config_name_trained.xml\n\n");
    VPrint("To apply the pipeline use <Program.exe> APPLY config_name_trained.xml\n\n");
    for (size_t i = 0; i < option_names.size(); ++i) {
        VString group = option_names[i] + VString(" options \n");
        for (const VString& value : option_values[i])
            group += VString("\t") + value + VString("\n");
        VPrint(group + VString("\n"));
    }
}

} // namespace TavikVisionLib
