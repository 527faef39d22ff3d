import { describe, expect, it } from 'vitest'
import { gatherWorkspace, insomniaWorkspaces } from './insomnia-local'

const resources = [
  { _id: 'wrk_b', _type: 'workspace', name: 'Beta', projectName: 'Team APIs' },
  { _id: 'wrk_a', _type: 'workspace', name: 'alpha', projectName: 'Team APIs' },
  { _id: 'wrk_e', _type: 'workspace', scope: 'environment' },
  { _id: 'wrk_n', _type: 'workspace', name: 'Loose' },
  { _id: 'fld_1', _type: 'request_group', parentId: 'wrk_b' },
  { _id: 'fld_2', _type: 'request_group', parentId: 'fld_1' },
  { _id: 'req_1', _type: 'request', parentId: 'fld_2' },
  { _id: 'req_2', _type: 'request', parentId: 'wrk_b' },
  { _id: 'req_x', _type: 'request', parentId: 'gone' },
  { _id: 'env_base', _type: 'environment', parentId: 'wrk_e' },
  { _id: 'env_dev', _type: 'environment', parentId: 'env_base', name: 'Dev' },
  { _id: 'loop_1', _type: 'request_group', parentId: 'loop_2' },
  { _id: 'loop_2', _type: 'request_group', parentId: 'loop_1' },
]

describe('the Insomnia app data', () => {
  it('lists its workspaces by project and name, with their requests and sub-environments', () => {
    expect(insomniaWorkspaces(resources)).toEqual([
      { id: 'wrk_n', name: 'Loose', envOnly: false, requests: 0, envNames: [] },
      { id: 'wrk_e', name: 'Workspace', envOnly: true, requests: 0, envNames: ['Dev'] },
      { id: 'wrk_a', name: 'alpha', project: 'Team APIs', envOnly: false, requests: 0, envNames: [] },
      { id: 'wrk_b', name: 'Beta', project: 'Team APIs', envOnly: false, requests: 2, envNames: [] },
    ])
  })

  it('gathers a workspace with everything under it', () => {
    expect(gatherWorkspace(resources, 'wrk_b').map((r) => r._id)).toEqual(['wrk_b', 'fld_1', 'req_2', 'fld_2', 'req_1'])
    expect(gatherWorkspace(resources, 'missing')).toEqual([])
  })
})
