-- Neovim as kevo-lsp's client: a definition jump and a references request
-- on the sample sources. Run by nvim_test.sh, which checks the output file.
local lsp_program = os.getenv('KEVO_LSP')
local samples = os.getenv('SAMPLES')
local database = os.getenv('DATABASE')
local out = assert(io.open(os.getenv('OUT'), 'w'))

local function run()
  vim.cmd('edit ' .. vim.fn.fnameescape(samples .. '/c/main.c'))
  local id = vim.lsp.start_client({
    name = 'kevo-lsp',
    cmd = { lsp_program },
    root_dir = samples,
    init_options = { database = database },
  })
  assert(id, 'the client did not start')
  vim.lsp.buf_attach_client(0, id)
  assert(vim.wait(10000, function()
    local client = vim.lsp.get_client_by_id(id)
    return client ~= nil and client.server_capabilities ~= nil and client.server_capabilities.definitionProvider
  end), 'the server did not initialize')

  -- Line 18 of main.c calls area(&r): jump to its definition.
  vim.api.nvim_win_set_cursor(0, { 18, 0 })
  vim.fn.search('area(', 'c', 18)
  vim.lsp.buf.definition()
  assert(vim.wait(10000, function() return vim.fn.expand('%:t') == 'shapes.c' end), 'the jump did not happen')
  local cursor = vim.api.nvim_win_get_cursor(0)
  out:write(string.format('definition %s %d %d\n', vim.fn.expand('%:p'), cursor[1], cursor[2]))

  -- References of area, declaration included, asked where the jump landed
  -- (a buffer of its own, attached as an editor's autocommand would).
  vim.lsp.buf_attach_client(0, id)
  local params = vim.lsp.util.make_position_params()
  params.context = { includeDeclaration = true }
  local answers = vim.lsp.buf_request_sync(0, 'textDocument/references', params, 10000)
  assert(answers and answers[id] and answers[id].result, 'no answer to references')
  local lines = {}
  for _, location in ipairs(answers[id].result) do
    table.insert(lines, string.format('reference %s %d %d', vim.uri_to_fname(location.uri),
      location.range.start.line + 1, location.range.start.character))
  end
  table.sort(lines)
  for _, line in ipairs(lines) do out:write(line .. '\n') end

  -- Neovim's own call hierarchy: the callers of area in the quickfix list.
  vim.fn.setqflist({}, 'r')
  vim.lsp.buf.incoming_calls()
  assert(vim.wait(10000, function() return #vim.fn.getqflist() > 0 end), 'no incoming calls')
  for _, item in ipairs(vim.fn.getqflist()) do
    out:write(string.format('caller %s %s %d %d\n', item.text, vim.fn.bufname(item.bufnr), item.lnum, item.col))
  end
  vim.lsp.stop_client(id)
end

local ok, err = pcall(run)
if not ok then out:write('error ' .. tostring(err) .. '\n') end
out:close()
vim.cmd(ok and 'qall!' or 'cquit! 1')
