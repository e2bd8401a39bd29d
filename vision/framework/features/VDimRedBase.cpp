// VDimRedBase: defaults, the side-file header and creation by name.
#include "vision/framework/features/VDimRedBase.h"

#include "vision/framework/components/VFamilyCreation.h"

#include "vision/descriptors/reduction/VDimRedKMeans.h"
#include "vision/descriptors/reduction/VDimRedLDA.h"
#include "vision/descriptors/reduction/VDimRedPCA.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"

namespace TavikVisionLib {

namespace {

const char* const invalid_report = "VDimRedBase:: new instance -- proposed type is not valid\n";

std::unique_ptr<VDimRedBase> make_kmeans()
{
    return std::make_unique<VDimRedKMeans>();
}

std::unique_ptr<VDimRedBase> make_pca()
{
    return std::make_unique<VDimRedPCA>();
}

// Linear discriminants are made with 20 principal dimensions.
std::unique_ptr<VDimRedBase> make_lda()
{
    return std::make_unique<VDimRedLDA>(20);
}

// The keys are the lower case forms of the names in inq_sub_types. A new member needs an entry in
// both places, as new_instance passes both lists on.
const std::vector<VFamilyKey<VDimRedBase>>& keys()
{
    static const std::vector<VFamilyKey<VDimRedBase>> k = {
        {"vdimredkmeans", &make_kmeans},
        {"vdimredpca", &make_pca},
        {"vdimredlda", &make_lda},
    };
    return k;
}

}  // namespace

VXmlNode VDimRedBase::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    return VXmlNode(destination, VString("VDimRedBaseParams"));
}

// A member that learns from labels has to override this form, because the labels are dropped here.
double VDimRedBase::train(const VArray& data, const VArray&)
{
    return train(data);
}

VArray VDimRedBase::reconstruct(const VArray&) const
{
    VError("Dimensionality Reduction::Reconstruct - Not implemented for this dimensionality reduction method");
    return VArray();
}

bool VDimRedBase::save_binary(const VString& file_name) const
{
    VFile file(file_name, 1);
    if (!file.inq_is_open())
        return false;
    if (!write_to_stream(file)) {
        // After a failed write the file is discarded instead of closed, so a partly written file
        // does not count as saved.
        file.discard();
        return false;
    }
    // The result of closing is part of the answer, since a write can still fail at that point.
    return file.close();
}

bool VDimRedBase::load_binary(const VString& file_name)
{
    VFile file(file_name, 0);
    if (!file.inq_is_open())
        return false;
    const bool ok = read_from_stream(file);
    // Nothing was written, so only the outcome of the read decides the result.
    file.close();
    return ok;
}

bool VDimRedBase::write_to_stream(VFile& file) const
{
    // The input dimension goes first, and read_from_stream relies on that order: a reduction from
    // 128 to 20 starts with 128, then 20. The second write is skipped when the first fails.
    return file.write(int(input_dimensions)) && file.write(int(output_dimensions));
}

bool VDimRedBase::read_from_stream(VFile& file)
{
    // Read into locals so that the fields change only after both reads have succeeded.
    int in = 0;
    int out = 0;
    if (!file.read(in) || !file.read(out))
        return false;
    input_dimensions = in;
    output_dimensions = out;
    return true;
}

std::unique_ptr<VDimRedBase> VDimRedBase::new_instance(const VString& type)
{
    return VCreateFamilyMember(type, inq_sub_types(), keys(), invalid_report);
}

std::vector<VString> VDimRedBase::inq_sub_types()
{
    return {"VDimRedKMeans", "VDimRedLDA", "VDimRedPCA"};
}

}  // namespace TavikVisionLib
