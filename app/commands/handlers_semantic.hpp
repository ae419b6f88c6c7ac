#pragma once
// The semantic families register through one entry of the shared list; each
// file still registers its own commands.
namespace korvu {

class CommandTable;

void register_semantic_layer_commands(CommandTable& table);
void register_data_contract_commands(CommandTable& table);
void register_semantic_contract_commands(CommandTable& table);
void register_semantic_workspace_commands(CommandTable& table);
void register_spec_validation_commands(CommandTable& table);

}  // namespace korvu
