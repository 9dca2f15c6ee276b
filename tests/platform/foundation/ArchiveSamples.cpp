// The runtime classes of the archive samples.
#include "ArchiveSamples.h"

#include "foundation/RuntimeDefinition.h"

namespace tov::fd::samples {

TOV_DEFINE_OBJECT(ArRole);
TOV_DEFINE_OBJECT(ArOrganization);
TOV_DEFINE_OBJECT(ArUser);
TOV_DEFINE_OBJECT(ArNote);

} // namespace tov::fd::samples
