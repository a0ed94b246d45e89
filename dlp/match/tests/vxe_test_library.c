/* The external entity validator used by the tests: validator 16 accepts a
   value whose digits add up to an even number, 17 accepts nothing, every
   other number accepts everything. It records its configuration folder and
   how often its resources were freed, readable through vxe_test_state. */
#include <stdio.h>
#include <string.h>

static char configFolder[1024];
static int freeCount;

int validate_external_entity_value_impl(int validatorId, const char* value, int len) {
  int sum = 0;
  if (validatorId == 17) return 0;
  if (validatorId != 16) return 1;
  for (int i = 0; i < len; ++i)
    if (value[i] >= '0' && value[i] <= '9') sum += value[i] - '0';
  return sum % 2 == 0;
}

int validate_external_entity_free_res(void* handleCell) {
  (void)handleCell;
  ++freeCount;
  return 0;
}

int validate_external_entity_set_cfg_path(const char* dir) {
  snprintf(configFolder, sizeof configFolder, "%s", dir ? dir : "");
  return 0;
}

const char* vxe_test_state(int* frees) {
  if (frees) *frees = freeCount;
  return configFolder;
}
