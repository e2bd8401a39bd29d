// The Recolor kind's registration.
#pragma once

// Files the Recolor kind (901) in the operation registry.
void register_swatch_op();
